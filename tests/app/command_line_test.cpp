// The command line: what the program answers without a window, the German message where no
// display can be opened, and the folder it opens in the directory list.
#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <map>

#include "app/dispatch.h"
#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsTheOptionsAndAtMostOneFolder) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::optional<std::string> folder;
    std::string error;
  };
  const Case cases[] = {
      {{}, Action::kRun, std::nullopt, ""},
      {{"Webseite"}, Action::kRun, "Webseite", ""},
      {{"/srv/www/"}, Action::kRun, "/srv/www/", ""},
      {{"--help"}, Action::kHelp, std::nullopt, ""},
      {{"-h"}, Action::kHelp, std::nullopt, ""},
      {{"--version"}, Action::kVersion, std::nullopt, ""},
      // The first of them decides, whatever else stands there.
      {{"a", "b", "--version", "--help"}, Action::kVersion, std::nullopt, ""},
      {{"--unbekannt", "-h"}, Action::kHelp, std::nullopt, ""},
      // After "--" everything is a folder; a lone "-" is a name too.
      {{"--", "--help"}, Action::kRun, "--help", ""},
      {{"-"}, Action::kRun, "-", ""},
      {{""}, Action::kRun, "", ""},
      {{"--unbekannt"}, Action::kUsageError, std::nullopt, "unbekannte Option »--unbekannt«"},
      {{"--vers"}, Action::kUsageError, std::nullopt, "unbekannte Option »--vers«"},
      {{"--help=1"}, Action::kUsageError, std::nullopt, "unbekannte Option »--help=1«"},
      {{"-platform", "xcb"}, Action::kUsageError, std::nullopt, "unbekannte Option »-platform«"},
      {{"a", "b"}, Action::kUsageError, std::nullopt, "nur ein ORDNER möglich, gegeben sind 2"},
      {{"a", "--", "-b"},
       Action::kUsageError,
       std::nullopt,
       "nur ein ORDNER möglich, gegeben sind 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.folder, c.folder);
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLineTest, TheFolderBecomesAnAbsolutePathAsTheSystemReadsIt) {
  const TempDir temp;
  const std::string root = temp.Path();
  std::filesystem::create_directories(root + "/real/inner");
  std::filesystem::create_directory_symlink("real/inner", root + "/link");
  struct Case {
    std::string folder, workingDir, expected;
  };
  const Case cases[] = {
      {"/srv//www/./htdocs/", "/home/anna", "/srv/www/htdocs"},
      {"Webseite", "/home/anna", "/home/anna/Webseite"},
      {"./Webseite/.", "/home/anna", "/home/anna/Webseite"},
      {".", "/", "/"},
      {"/", "/home/anna", "/"},
      {"caf\xE9", "/home/anna", "/home/anna/caf\xE9"},
      // Nothing to open under an empty name, nor a relative one without a working directory.
      {"", "/home/anna", ""},
      {"Webseite", "", "Webseite"},
      // ".." leads where the system leads: past a link, to the parent of its target.
      {"link/..", root, root + "/real"},
      {root + "/real/inner/../../real", "/", root + "/real"},
      // Where it does not exist, it stays as written, to fail under that name.
      {"/nicht/da/../hier", "/", "/nicht/da/../hier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " in " + c.workingDir);
    EXPECT_EQ(AbsoluteFolder(c.folder, c.workingDir), c.expected);
  }
}

using GivenFolderTest = AppTest;

// Runs body with the process's working directory at folder.
template <typename F>
void InFolder(const std::string& folder, F body) {
  const std::string before = WorkingDirectory();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  body();
  ASSERT_EQ(chdir(before.c_str()), 0);
}

QStringList ShownRows(const QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text().trimmed();
  return rows;
}

TEST_F(GivenFolderTest, OpensTheFolderAndTheSearchStartsThere) {
  const std::string site = root_ + "/Webseite";
  WriteFile(site + "/index.html", "");
  WriteFile(site + "/produkte/liste.html", "");
  WriteFile(site + "/css/layout.css", "");
  WriteFile(root_ + "/anderswo.html", "");
  DirectoryListBox* list = form_->DirectoryListBox1;
  const std::string spellings[] = {site,       site + "/",    root_ + "//Webseite/.",
                                   "Webseite", "./Webseite/", "Webseite/produkte/.."};
  InFolder(root_, [&] {
    for (const std::string& given : spellings) {
      SCOPED_TRACE(given);
      list->SetDirectory("/");
      OpenGivenFolder(*list, given);
      EXPECT_TRUE(errors_.empty()) << errors_.front().toStdString();
      EXPECT_EQ(list->Directory(), site);
      // The opened folder is highlighted, its subfolders below it.
      EXPECT_EQ(list->currentItem()->text().trimmed(), QStringLiteral("Webseite"));
      EXPECT_EQ(ShownRows(list).mid(list->currentRow() + 1),
                (QStringList{QStringLiteral("css"), QStringLiteral("produkte")}));
    }
  });
  form_->Edit1->clear();
  QTest::keyClicks(form_->Edit1, QStringLiteral("html"));
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  std::vector<std::string> lines = ListLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{site + "/index.html", site + "/produkte/liste.html"}));
}

TEST_F(GivenFolderTest, ANameThatIsNotUtf8OpensUnderItsBytes) {
  const std::string folder = root_ + "/caf\xE9";
  WriteFile(folder + "/a.html", "");
  OpenGivenFolder(*form_->DirectoryListBox1, folder);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(form_->DirectoryListBox1->Directory(), folder);
}

TEST_F(GivenFolderTest, AFolderThatCannotBeOpenedShowsTheErrorAndTheUsualStart) {
  WriteFile(root_ + "/datei.html", "");
  std::filesystem::create_directory(root_ + "/gesperrt");
  chmod((root_ + "/gesperrt").c_str(), 0);
  std::vector<std::string> unopenable = {root_ + "/fehlt", root_ + "/datei.html"};
  // Root reads any folder: the refusal is real only for a user.
  if (geteuid() != 0) unopenable.push_back(root_ + "/gesperrt");
  const std::string start = form_->DirectoryListBox1->Directory();
  const QString drive = form_->DriveComboBox1->currentText();
  for (const std::string& folder : unopenable) {
    SCOPED_TRACE(folder);
    errors_.clear();
    OpenGivenFolder(*form_->DirectoryListBox1, folder);
    EXPECT_EQ(errors_, (std::vector<QString>{QString::fromStdString(
                           "Verzeichnis " + folder + " kann nicht geöffnet werden.")}));
    EXPECT_EQ(form_->DirectoryListBox1->Directory(), start);
    EXPECT_EQ(form_->DriveComboBox1->currentText(), drive);
  }
  chmod((root_ + "/gesperrt").c_str(), 0700);
}

// The program itself, run as a user would run it from a shell.
struct ProgramRun {
  int status = -1;  // -1: it crashed or did not end
  std::string out, err;
};

// Runs the program with the environment changed: a value sets a variable, an empty one removes
// it. Standard output goes to outputFile where one is given.
ProgramRun RunProgram(const QStringList& arguments, const std::map<QString, QString>& changes,
                      const QString& outputFile = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : changes) {
    if (value.isEmpty())
      environment.remove(name);
    else
      environment.insert(name, value);
  }
  QProcess process;
  process.setProcessEnvironment(environment);
  if (!outputFile.isEmpty()) process.setStandardOutputFile(outputFile);
  process.start(QStringLiteral(TRAMSEL_PROGRAM), arguments);
  ProgramRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
  return run;
}

// A display that no X server serves.
QString DeadDisplay() {
  int n = 4000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  return QStringLiteral(":%1").arg(n);
}

// Where Qt would have to open a real display, and there is none.
std::map<QString, QString> NoDisplay() {
  return {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
          {QStringLiteral("DISPLAY"), {}},
          {QStringLiteral("WAYLAND_DISPLAY"), {}}};
}

TEST(ProgramTest, HelpAndVersionAnswerInGermanWithoutADisplay) {
  const struct {
    QStringList arguments;
    std::string expected;
  } cases[] = {
      {{QStringLiteral("--help")}, HelpText()},
      {{QStringLiteral("-h")}, HelpText()},
      {{QStringLiteral("Webseite"), QStringLiteral("--help")}, HelpText()},
      {{QStringLiteral("--version")}, VersionText()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const ProgramRun run = RunProgram(c.arguments, NoDisplay());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(HelpText().find("Aufruf: tramsel [ORDNER]\n"), std::string::npos);
  EXPECT_EQ(VersionText().rfind("Tramsel " TRAMSEL_VERSION "\n", 0), 0u);
}

TEST(ProgramTest, AnAnswerThatCannotBeWrittenFails) {
  const ProgramRun run =
      RunProgram({QStringLiteral("--help")}, NoDisplay(), QStringLiteral("/dev/full"));
  EXPECT_EQ(run.status, 1);
}

TEST(ProgramTest, WithoutADisplayItSaysSoInGermanAndEndsWithStatusOne) {
  const std::map<QString, QString> settings[] = {
      NoDisplay(),
      {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
       {QStringLiteral("DISPLAY"), DeadDisplay()},
       {QStringLiteral("WAYLAND_DISPLAY"), {}}},
      // Qt's own choice of platform, with nothing to choose from.
      {{QStringLiteral("QT_QPA_PLATFORM"), {}},
       {QStringLiteral("DISPLAY"), {}},
       {QStringLiteral("WAYLAND_DISPLAY"), {}}},
  };
  for (const auto& setting : settings) {
    const ProgramRun run = RunProgram({QStringLiteral("Webseite")}, setting);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind(kNoDisplayMessage, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(ProgramTest, WrongArgumentsEndWithStatusTwoAfterQtTookItsOwn) {
  const std::map<QString, QString> offscreen = {
      {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
  const struct {
    QStringList arguments;
    std::map<QString, QString> environment;
    std::string error;
  } cases[] = {
      {{QStringLiteral("--unbekannt")}, offscreen, "unbekannte Option »--unbekannt«"},
      {{QStringLiteral("a"), QStringLiteral("b")},
       offscreen,
       "nur ein ORDNER möglich, gegeben sind 2"},
      // Qt's own option opens its platform, and is no argument of the program's.
      {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("a"),
        QStringLiteral("b")},
       NoDisplay(),
       "nur ein ORDNER möglich, gegeben sind 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const ProgramRun run = RunProgram(c.arguments, c.environment);
    EXPECT_EQ(run.status, 2) << run.err;
    // Only Qt's own notes may stand before it.
    const std::string expected = UsageErrorText(c.error);
    EXPECT_TRUE(run.err.size() >= expected.size() &&
                run.err.compare(run.err.size() - expected.size(), expected.size(), expected) == 0)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace tramsel::app::testing
