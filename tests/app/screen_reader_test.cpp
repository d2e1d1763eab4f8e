// What a screen reader reads, through the accessibility bus (AT-SPI) as Orca does: the roles,
// names, levels and relations of the windows and their controls.
#include <QProcess>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app_fixture.h"
#include "child_process.h"

namespace tramsel::app::testing {
namespace {

// The main window after a search that found 12 files, and the preview of one of them; the
// tree as the bus shows it goes to TRAMSEL_TEST_OUT.
const Scene accessibleTree("accessible tree", [] {
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  const std::string root = TempFolder();
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  for (int i = 0; i < 12; ++i) WriteFile(root + "/files/" + std::to_string(i) + ".txt", "a");
  std::filesystem::create_directories(root + "/files/sub/deeper");
  CreateForms();
  Form1->show();
  if (!QTest::qWaitForWindowExposed(Form1)) ReportFact("error", "not shown");
  Form1->DirectoryListBox1->SetDirectory(root + "/files/sub");
  Form1->Edit1->setText(QStringLiteral("txt"));
  Form1->DirectoryListBox1->SetDirectory(root + "/files");
  QTest::mouseClick(Form1->Button4, Qt::LeftButton);
  const QRect row = Form1->ListBox1->visualRect(Form1->ListBox1->model()->index(0, 0));
  QTest::mouseClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
  if (!QTest::qWaitForWindowExposed(Form2)) ReportFact("error", "the preview is not shown");
  Form1->activateWindow();
  QTest::qWait(300);

  QProcess reader;
  reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  reader.start(
      QStringLiteral("/usr/bin/python3"),
      {QString::fromStdString(std::filesystem::path(__FILE__).parent_path() / "accessible_tree.py"),
       QStringLiteral("Tramsel")});
  // The bridge answers the reader from this event loop.
  while (reader.state() != QProcess::NotRunning) QTest::qWait(20);
  std::ofstream(getenv("TRAMSEL_TEST_OUT")) << reader.readAllStandardOutput().toStdString();
  ReportFact("reader", std::to_string(reader.exitCode()));
  ReportFact("preview", Form2->windowTitle().toStdString());
  DestroyForms();
  std::filesystem::remove_all(root);
});

// One object of the tree: role | name | description | states | relations.
struct Accessible {
  int depth = 0;
  std::string role, name, description, states, relations;
};

std::vector<Accessible> ReadTree(const std::string& text) {
  std::vector<Accessible> tree;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Accessible a;
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    a.depth = static_cast<int>(start / 2);
    std::vector<std::string> fields;
    std::size_t from = start;
    for (std::size_t bar; (bar = line.find(" | ", from)) != std::string::npos; from = bar + 3)
      fields.push_back(line.substr(from, bar - from));
    fields.push_back(line.substr(from));
    fields.resize(5);
    a.role = fields[0];
    a.name = fields[1];
    a.description = fields[2];
    a.states = fields[3];
    a.relations = fields[4];
    tree.push_back(a);
  }
  return tree;
}

const Accessible* Find(const std::vector<Accessible>& tree, const std::string& role,
                       const std::string& name) {
  for (const Accessible& a : tree)
    if (a.role == role && a.name == name) return &a;
  return nullptr;
}

TEST(ScreenReaderTest, ReadsRolesNamesLevelsAndRelations) {
  const std::string out = TempFolder() + "/tree.txt";
  const ChildRun run = RunScene(
      "accessible tree", {"TRAMSEL_TEST_OUT=" + out},
      {"bash",
       (std::filesystem::path(__FILE__).parent_path() / "with_accessibility_bus.sh").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
  ASSERT_EQ(Fact(run, "reader"), "0") << run.output;
  const std::string text = ReadFile(out);
  std::filesystem::remove_all(std::filesystem::path(out).parent_path());
  const std::vector<Accessible> tree = ReadTree(text);

  // The two windows are frames named by their captions.
  EXPECT_NE(Find(tree, "frame", "Tool zum Umbennen und Ersetzen in Unterverzeichnissen"), nullptr)
      << text;
  EXPECT_NE(Find(tree, "frame", Fact(run, "preview")), nullptr) << text;
  for (const Accessible& a : tree) {
    if (a.depth == 1) {
      EXPECT_NE(a.role, "filler") << a.name;
    }
  }

  // The drive selector is named by the drive it shows and labelled by its caption.
  const Accessible* drives = nullptr;
  for (const Accessible& a : tree)
    if (a.role == "combo box") drives = &a;
  ASSERT_NE(drives, nullptr) << text;
  EXPECT_NE(drives->relations.find("labelled by:Hauptverzeichnis auswählen:"), std::string::npos)
      << text;

  // The directory list: folder names without indentation, each with its level and whether it
  // is open; the opened folder is the highlighted one.
  const Accessible* files = Find(tree, "list item", "files");
  const Accessible* sub = Find(tree, "list item", "sub");
  ASSERT_NE(files, nullptr) << text;
  ASSERT_NE(sub, nullptr) << text;
  int level = 0;
  ASSERT_EQ(std::sscanf(files->description.c_str(), "Ebene %d, geöffnet", &level), 1) << text;
  EXPECT_GE(level, 3);
  EXPECT_EQ(files->description, "Ebene " + std::to_string(level) + ", geöffnet");
  EXPECT_EQ(sub->description, "Ebene " + std::to_string(level + 1) + ", geschlossen");
  EXPECT_NE(files->states.find("selected"), std::string::npos);
  const Accessible* root = Find(tree, "list item", "/");
  ASSERT_NE(root, nullptr) << text;
  EXPECT_EQ(root->description, "Ebene 1, geöffnet");
  for (const Accessible& a : tree) EXPECT_NE(a.name.rfind(' ', 0), 0u) << a.name;

  // A counter is read with its caption, as one: "Anzahl Dateien: 12".
  struct Counter {
    const char* name;
    const char* caption;
  };
  for (const Counter c : {Counter{"Anzahl Dateien: 12", "Anzahl Dateien:"},
                          Counter{"Anzahl Ersetzungen: 0", "Anzahl Ersetzungen:"}}) {
    const Accessible* counter = Find(tree, "label", c.name);
    ASSERT_NE(counter, nullptr) << c.name << " in\n" << text;
    EXPECT_EQ(counter->relations, std::string("labelled by:") + c.caption);
  }
}

}  // namespace
}  // namespace tramsel::app::testing
