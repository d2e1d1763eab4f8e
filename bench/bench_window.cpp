// Tramsel's windows beside the tools a user would use instead, on the same data in one run.
//
//   bench_window [--quick] [--runs K] [--only ROW,...]
//
// Every side runs in a child process of its own: the windows are created offscreen and driven
// as a user drives them (typing into the edits, clicking the buttons), the other tools are
// started as commands, the bare loops run as plain code. The parent takes each child's peak
// memory from wait4; it stays small itself, because a child's peak includes what it inherits.
// Data that a side changes is made afresh, identically, before each side's run. Rows:
// search, rename, replace, big, joints, million, preview. The big file and the preview are
// timed in both memory states this VM gives: right after memory was freed, and after idling.
//
// The exit status says whether every side ran and every count agreed; goals only print.
//
// Tramsel's children call themselves "tramsel", the others "bench-child", so that a profile
// of one row picks out the windows' work:
//   perf record -g -o /tmp/perf.data build/bench/bench_window --only big --runs 1
//   perf report -i /tmp/perf.data --comm tramsel --no-children
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "bench_data.h"
#include "forms.h"
#include "shell.h"

namespace {

using bench::Clock;
using bench::Fail;
using bench::Seconds;
namespace app = tramsel::app;

// ---------------------------------------------------------------------------------------------
// Sizes

struct Config {
  bool quick = false;
  int runs = 5;      // cheap rows
  int slowRuns = 3;  // rows whose sides take seconds each
  long treeFiles = 100'000;
  long long bigBytes = 200'000'000;
  long jointsHalf = 1'000'000;
  long millionFiles = 1'000'000;
  long long previewBytes = 50'000'000;
  int timeout = 150;  // seconds a side may take before it counts as hanging
  std::set<std::string> only;
  bool Wants(const char* row) const { return only.empty() || only.count(row) > 0; }
};

// ---------------------------------------------------------------------------------------------
// Children

// What a child hands back through its pipe.
struct Report {
  double seconds = -1;  // < 0: the parent's clock counts
  long long n[4] = {0, 0, 0, 0};
  char error[240] = "";
};

struct Outcome {
  bool ok = false;
  bool timedOut = false;
  double seconds = 0;
  long long n[4] = {0, 0, 0, 0};
  double peakMB = 0;
  std::string error;
};

void SetError(Report& report, const std::string& text) {
  std::snprintf(report.error, sizeof report.error, "%s", text.c_str());
}

Outcome Collect(pid_t pid, int timeout, const Report& report, bool complete,
                Clock::time_point start) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.seconds = report.seconds >= 0 ? report.seconds : Seconds(start);
  std::copy(std::begin(report.n), std::end(report.n), outcome.n);
  outcome.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (WIFSIGNALED(status)) {
    outcome.timedOut = WTERMSIG(status) == SIGALRM;
    outcome.error = outcome.timedOut ? "still running after " + std::to_string(timeout) + " s"
                                     : std::string("died: ") + strsignal(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    outcome.error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (!complete) {
    outcome.error = "no report";
  } else if (report.error[0]) {
    outcome.error = report.error;
  } else {
    outcome.ok = true;
  }
  return outcome;
}

// Runs body in a child; an alarm ends it when it takes longer than timeout seconds.
Outcome InChild(const std::function<Report()>& body, int timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_NAME, "bench-child");
    alarm(static_cast<unsigned>(timeout));
    Report report;
    try {
      report = body();
    } catch (const std::exception& e) {
      SetError(report, e.what());
    }
    const char* p = reinterpret_cast<const char*>(&report);
    for (std::size_t done = 0; done < sizeof report;) {
      const ssize_t n = write(fds[1], p + done, sizeof report - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Report report;
  std::size_t got = 0;
  char* p = reinterpret_cast<char*>(&report);
  while (got < sizeof report) {
    const ssize_t n = read(fds[0], p + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  return Collect(pid, timeout, report, got == sizeof report, start);
}

// Runs a command; n[0] is the number of lines it printed when countLines, else its output is
// dropped. The time is the parent's, from start to end of the process.
Outcome Exec(std::vector<std::string> args, int timeout, bool countLines = false) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    alarm(static_cast<unsigned>(timeout));  // survives exec
    if (countLines) {
      dup2(fds[1], STDOUT_FILENO);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  Report report;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    report.n[0] += std::count(buffer, buffer + n, '\n');
  }
  close(fds[0]);
  return Collect(pid, timeout, report, true, start);
}

void Must(const Outcome& outcome, const std::string& what) {
  if (!outcome.ok) {
    std::fprintf(stderr, "bench_window: %s: %s\n", what.c_str(), outcome.error.c_str());
    std::exit(2);
  }
}

void RemoveTree(const std::string& path) { Exec({"rm", "-rf", path}, 3600); }

// Writes back what the data's making or the last side left dirty, so that it does not
// drain into the next side's time.
void Settle(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

std::string MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
  return path;
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The bare loops a tool cannot beat by much, and the checks of what a side left behind

bool HasExtension(std::string_view name, std::string_view extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 != extension.size()) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = name[dot + 1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// readdir with d_type, no stat; hidden folders are not entered. extension in lower case.
template <typename F>
void BareWalk(const std::string& root, std::string_view extension, F&& onFile) {
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_DIR) {
        if (entry->d_name[0] != '.') stack.push_back(folder + "/" + entry->d_name);
      } else if (HasExtension(entry->d_name, extension)) {
        onFile(folder + "/" + entry->d_name);
      }
    }
    closedir(dir);
  }
}

std::vector<std::string> ListFiles(const std::string& root, std::string_view extension) {
  std::vector<std::string> files;
  BareWalk(root, extension, [&](std::string&& path) { files.push_back(std::move(path)); });
  return files;
}

Report BareWalkCount(const std::string& root) {
  Report report;
  const Clock::time_point start = Clock::now();
  long long count = 0;
  BareWalk(root, "html", [&](std::string&&) { ++count; });
  report.seconds = Seconds(start);
  report.n[0] = count;
  return report;
}

Report RenameLoop(const std::string& root, std::string_view from, std::string_view to) {
  std::vector<std::pair<std::string, std::string>> names;
  BareWalk(root, from, [&](std::string&& path) {
    std::string renamed = path.substr(0, path.rfind('.') + 1);
    renamed += to;
    names.emplace_back(std::move(path), std::move(renamed));
  });
  Report report;
  const Clock::time_point start = Clock::now();
  for (const auto& [oldName, newName] : names) {
    if (rename(oldName.c_str(), newName.c_str()) == 0) ++report.n[0];
  }
  report.seconds = Seconds(start);
  return report;
}

bool ReadWhole(const std::string& path, std::string& into) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    into.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = read(fd, into.data() + done, into.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ok = done == into.size();
  }
  close(fd);
  return ok;
}

// Reads every listed file whole and writes it back: into a new file beside it that then
// replaces it, as sed -i does and as a rewrite must that never loses the old content, or in
// place after truncating it.
Report ReadWriteLoop(const std::string& root, bool beside) {
  const std::vector<std::string> files = ListFiles(root, "html");
  Report report;
  std::string text;
  text.reserve(1 << 16);
  std::string temp;
  const Clock::time_point start = Clock::now();
  for (const std::string& path : files) {
    if (!ReadWhole(path, text)) continue;
    temp = path + ".new";
    const int fd = beside ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                          : open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) continue;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done == text.size() && (!beside || rename(temp.c_str(), path.c_str()) == 0)) ++report.n[0];
  }
  report.seconds = Seconds(start);
  return report;
}

long long CountFolded(std::string_view text, std::string_view lowerWord) {
  long long count = 0;
  for (std::size_t i = 0; i + lowerWord.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < lowerWord.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerWord[k]) break;
      ++k;
    }
    if (k == lowerWord.size()) ++count;
  }
  return count;
}

// n: files, occurrences of "neu" and of "alt" (any case), bytes.
Report CountWords(const std::string& root, std::string_view extension) {
  Report report;
  std::string text;
  for (const std::string& path : ListFiles(root, extension)) {
    if (!ReadWhole(path, text)) {
      SetError(report, "cannot read " + path);
      break;
    }
    ++report.n[0];
    report.n[1] += CountFolded(text, "neu");
    report.n[2] += CountFolded(text, "alt");
    report.n[3] += static_cast<long long>(text.size());
  }
  return report;
}

// n: files with each of up to four extensions.
Report CountExtensions(const std::string& root, std::vector<std::string> extensions) {
  Report report;
  for (std::size_t i = 0; i < extensions.size() && i < 4; ++i)
    BareWalk(root, extensions[i], [&](std::string&&) { ++report.n[i]; });
  return report;
}

// ---------------------------------------------------------------------------------------------
// The windows, driven as a user drives them

// Notes the first paint of a widget.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// Starts the application offscreen with the three windows, the main window shown, errors
// recorded instead of shown in a box, then runs the scenario. Nothing is torn down: the child
// ends right after.
Report WithWindows(const std::function<Report()>& scenario) {
  prctl(PR_SET_NAME, "tramsel");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform's notices would break up the table; failures come as error boxes.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
  static int argc = 1;
  static char name[] = "bench_window";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  static std::vector<QString> errors;
  app::SetErrorBoxHook([](const QString& text) { errors.push_back(text); });
  app::CreateForms();
  app::Form1->show();
  QCoreApplication::processEvents();
  Report report = scenario();
  if (!errors.empty() && !report.error[0]) SetError(report, errors.front().toStdString());
  return report;
}

void Type(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

// Clicks a button and lets the window catch up, as the user sees it done.
double Click(QWidget* button) {
  const Clock::time_point start = Clock::now();
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  return Seconds(start);
}

void SetChecked(QCheckBox* box, bool on) {
  if (box->isChecked() != on)
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  if (box->isChecked() != on) throw std::runtime_error("the check box does not take the click");
}

// Opens folder and types the extension; the search is the caller's.
void PrepareSearch(const std::string& folder, const char* extension) {
  app::Form1->DirectoryListBox1->SetDirectory(folder);
  Type(app::Form1->Edit1, QString::fromLatin1(extension));
}

// Lists the files a batch then works on; the listed count goes to n[0].
Report ListForBatch(const std::string& folder, const char* extension) {
  PrepareSearch(folder, extension);
  Click(app::Form1->Button4);
  Report report;
  report.n[0] = app::Form1->AnzahlLabel->Tag();
  return report;
}

Report WindowIdle() {
  return WithWindows([] { return Report{}; });
}

// n: listed, lines in the list.
Report WindowSearch(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    PrepareSearch(folder, "html");
    Report report;
    report.seconds = Click(form->Button4);
    report.n[0] = form->AnzahlLabel->Tag();
    report.n[1] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

// n: listed, lines left (the failures).
Report WindowRename(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    Report report = ListForBatch(folder, "html");
    Type(form->Edit2, QStringLiteral("bak"));
    if (!form->Button1->isEnabled()) throw std::runtime_error("Ändern ! stays disabled");
    report.seconds = Click(form->Button1);
    report.n[1] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

// n: listed, replacements counted, lines left.
Report WindowReplace(const std::string& folder, const char* extension, const QString& search,
                     const QString& replacement, bool matchCase) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    Report report = ListForBatch(folder, extension);
    Type(form->Edit5, search);
    Type(form->Edit4, replacement);
    SetChecked(form->CheckBox2, matchCase);
    SetChecked(form->CheckBox1, false);
    if (!form->Button2->isEnabled()) throw std::runtime_error("Ersetzen ! stays disabled");
    report.seconds = Click(form->Button2);
    report.n[1] = form->ErsLabel->Tag();
    report.n[2] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

// From the click on the first entry until the preview is shown and painted. n: the bytes the
// preview's buffer holds, painted.
Report WindowPreview(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    PrepareSearch(folder, "txt");
    Click(form->Button4);
    QListView* list = form->ListBox1;
    QRect row = list->visualRect(list->model()->index(0, 0));
    for (int i = 0; i < 100 && row.isEmpty(); ++i) {
      QCoreApplication::processEvents();
      row = list->visualRect(list->model()->index(0, 0));
    }
    if (row.isEmpty()) throw std::runtime_error("the list shows no entry");
    PaintWatch watch;
    app::Form2->strings->viewport()->installEventFilter(&watch);
    Report report;
    const Clock::time_point start = Clock::now();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    while (!(watch.painted && app::Form2->isVisible()) && Seconds(start) < 30)
      QCoreApplication::processEvents();
    report.seconds = Seconds(start);
    report.n[0] = static_cast<long long>(app::Form2->Buffer().Text().size());
    report.n[1] = watch.painted && app::Form2->isVisible();
    return report;
  });
}

// ---------------------------------------------------------------------------------------------
// Figures and the table

std::string Grouped(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 1)
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One side of a row over its runs.
struct Side {
  Side(std::string sideName) : name(std::move(sideName)) {}

  std::string name;
  std::vector<double> times;
  double peakMB = 0;
  long long count = -1;  // what it reports for the count column
  std::string error;     // the first failure; the side runs no more after a hang
  bool hung = false;

  bool Ok() const { return error.empty() && !times.empty(); }
  double Median() const {
    std::vector<double> v = times;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  }
  double Min() const { return *std::min_element(times.begin(), times.end()); }
  double Max() const { return *std::max_element(times.begin(), times.end()); }

  // Takes one run; mismatch names what disagreed, empty when the counts are right.
  void Add(const Outcome& outcome, long long reported, const std::string& mismatch = {}) {
    peakMB = std::max(peakMB, outcome.peakMB);
    if (!outcome.ok) {
      if (error.empty()) error = outcome.error;
      hung = hung || outcome.timedOut;
      return;
    }
    if (!mismatch.empty() && error.empty()) error = mismatch;
    times.push_back(outcome.seconds);
    count = reported;
  }
};

bool allAgreed = true;

// Pads to a width in characters, not bytes: the captions hold umlauts.
std::string Pad(const std::string& text, std::size_t width, bool right = false) {
  const std::size_t shown =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  const std::string fill(shown < width ? width - shown : 0, ' ');
  return right ? fill + text : text + fill;
}

void Line(const std::string& name, const std::string& count, const std::string& median,
          const std::string& range, const std::string& last) {
  const std::string line = "  " + Pad(name, 50) + " " + Pad(count, 12, true) + " " +
                           Pad(median, 11, true) + "  " + Pad(range, 23) + " " + last;
  std::printf("%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
  std::fflush(stdout);
}

void Heading(const std::string& row, const std::string& data) {
  std::printf("%s: %s\n", row.c_str(), data.c_str());
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

void PrintSide(const Side& side) {
  if (side.times.empty()) {
    Line(side.name, "", "", "FAILED: " + side.error, "");
    allAgreed = false;
    return;
  }
  std::string range = Duration(side.Min()) + " - " + Duration(side.Max());
  if (side.times.size() == 1) range = "(1 run)";
  Line(side.name, side.count >= 0 ? Grouped(side.count) : "", Duration(side.Median()), range,
       Format("%7.1f MB", side.peakMB));
  if (!side.error.empty()) {
    Note("   ^ FAILED: " + side.error);
    allAgreed = false;
  }
}

// "a / b", for the ratio lines.
std::optional<double> Ratio(const Side& a, const Side& b) {
  if (a.times.empty() || b.times.empty() || b.Median() <= 0) return std::nullopt;
  return a.Median() / b.Median();
}

// A ratio against its goal; without a goal it only gives scale.
void PrintRatio(const std::string& label, std::optional<double> ratio, std::optional<double> goal,
                const char* goalText = nullptr) {
  std::string goalColumn;
  if (goal)
    goalColumn = goalText ? std::string(goalText) : "goal <= " + Format("%.1f", *goal) + " x";
  if (!ratio) {
    Line("-> " + label, "", "n/a", goalColumn, "not measured");
    return;
  }
  Line("-> " + label, "", Format("%.2f x", *ratio), goalColumn,
       !goal             ? ""
       : *ratio <= *goal ? "met"
                         : "MISSED");
}

void Progress(const std::string& text) {
  static const bool tty = isatty(STDERR_FILENO);
  if (tty) std::fprintf(stderr, "\r\033[K%s", text.c_str());
}

void EndProgress() { Progress(""); }

std::string Mismatch(const char* what, long long got, long long expected) {
  if (got == expected) return {};
  return std::string(what) + " " + Grouped(got) + ", expected " + Grouped(expected);
}

// ---------------------------------------------------------------------------------------------
// The rows

struct Bench {
  Config config;
  std::string work;  // everything below it is deleted at the end
  int serial = 0;

  // This VM hands freed memory back to its host within seconds, and the first touch of memory
  // the host has taken back costs about 0.35 s per 200 MB; memory freed just before costs
  // nothing extra. Which of the two a side meets would decide the big rows by chance, so every
  // side that moves hundreds of MB starts right after a child has touched and freed more than
  // it needs, as on a machine without that cost.
  void WarmMemory() const {
    if (config.quick) return;
    InChild(
        [] {
          constexpr std::size_t kBytes = std::size_t{1536} << 20;
          void* p =
              mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (p != MAP_FAILED) {
            madvise(p, kBytes, MADV_HUGEPAGE);
            std::memset(p, 1, kBytes);
            munmap(p, kBytes);
          }
          return Report{};
        },
        config.timeout);
  }

  std::string Fresh(const char* tag) {
    return MakeFolder(work + "/" + tag + "-" + std::to_string(++serial));
  }

  bench::Tree MakeTree(const std::string& root, long files, bool onlyListed, bool content) {
    bench::Tree tree;
    const Outcome made = InChild(
        [&] {
          bench::TreeOptions options;
          options.files = files;
          options.onlyListed = onlyListed;
          if (content) options.content = bench::SmallText;
          const bench::Tree t = bench::MakeTree(root, options);
          Report report;
          report.n[0] = t.htmlFiles;
          report.n[1] = t.files;
          report.n[2] = t.folders * 1'000'000 + t.hiddenFolders;
          report.n[3] = t.occurrences;
          return report;
        },
        3600);
    Must(made, "making a tree in " + root);
    tree.htmlFiles = made.n[0];
    tree.files = made.n[1];
    tree.folders = made.n[2] / 1'000'000;
    tree.hiddenFolders = made.n[2] % 1'000'000;
    tree.occurrences = made.n[3];
    Settle(root);
    return tree;
  }

  double idleMB = 0;

  void IdleWindows() {
    const Outcome idle = InChild(WindowIdle, config.timeout);
    Must(idle, "starting the windows");
    idleMB = idle.peakMB;
    Note("Tramsel's windows idle, offscreen: " + Format("%.1f MB", idleMB) +
         " peak; every Tramsel peak below includes it");
  }

  void Search() {
    const std::string root = Fresh("search");
    Progress("search: making the tree");
    const bench::Tree tree = MakeTree(root, config.treeFiles, false, false);
    Heading("search", Grouped(tree.files) + " files in " + Grouped(tree.folders) + " folders (" +
                          Grouped(tree.hiddenFolders) + " hidden .git), " +
                          Grouped(tree.htmlFiles) + " .html to list");
    Side window{"Tramsel: type html, click Dateien suchen"};
    Side find{"find ROOT -iname '*.html' -not -path '*/.*'"};
    Side bare{"bare readdir walk (d_type, no stat)"};
    auto runFind = [&] {
      return Exec({"find", root, "-iname", "*.html", "-not", "-path", "*/.*"}, config.timeout,
                  true);
    };
    // One untimed round warms the caches.
    runFind();
    InChild([&] { return BareWalkCount(root); }, config.timeout);
    for (int run = 0; run < config.runs; ++run) {
      Progress("search: run " + std::to_string(run + 1));
      if (!window.hung) {
        const Outcome o = InChild([&] { return WindowSearch(root); }, config.timeout);
        window.Add(o, o.n[0],
                   Mismatch("listed", o.n[0], tree.htmlFiles) + Mismatch("lines", o.n[1], o.n[0]));
      }
      if (!find.hung) {
        const Outcome o = runFind();
        find.Add(o, o.n[0], Mismatch("printed", o.n[0], tree.htmlFiles));
      }
      if (!bare.hung) {
        const Outcome o = InChild([&] { return BareWalkCount(root); }, config.timeout);
        bare.Add(o, o.n[0], Mismatch("found", o.n[0], tree.htmlFiles));
      }
    }
    EndProgress();
    PrintSide(window);
    PrintSide(find);
    PrintSide(bare);
    PrintRatio("Tramsel / find", Ratio(window, find), 1.0);
    PrintRatio("Tramsel / bare walk", Ratio(window, bare), 2.0);
    RemoveTree(root);
  }

  void Rename() {
    Side window{"Tramsel: type bak, click Ändern !"};
    Side loop{"loop of rename() over the same list"};
    bench::Tree tree;
    for (int run = 0; run < config.runs; ++run) {
      for (Side* side : {&window, &loop}) {
        if (side->hung) continue;
        Progress("rename: run " + std::to_string(run + 1) + ", making a fresh copy");
        const std::string root = Fresh("rename");
        tree = MakeTree(root, config.treeFiles, true, false);
        Progress("rename: run " + std::to_string(run + 1) + ", " + side->name);
        Outcome o;
        std::string mismatch;
        if (side == &window) {
          o = InChild([&] { return WindowRename(root); }, config.timeout);
          mismatch = Mismatch("listed", o.n[0], tree.htmlFiles) + Mismatch("failed", o.n[1], 0);
        } else {
          o = InChild([&] { return RenameLoop(root, "html", "bak"); }, config.timeout);
          mismatch = Mismatch("renamed", o.n[0], tree.htmlFiles);
        }
        Settle(root);
        if (o.ok) {
          const Outcome left = InChild(
              [&] {
                return CountExtensions(root, {"bak", "html"});
              },
              config.timeout);
          mismatch += Mismatch(".bak files", left.n[0], tree.htmlFiles) +
                      Mismatch(".html files", left.n[1], 0);
        }
        side->Add(o, side == &window ? o.n[0] - o.n[1] : o.n[0], mismatch);
        RemoveTree(root);
      }
    }
    EndProgress();
    Heading("rename", "the " + Grouped(tree.htmlFiles) + " listed files of the search tree (in " +
                          Grouped(tree.folders) + " folders) to .bak, a fresh copy per run");
    PrintSide(window);
    PrintSide(loop);
    PrintRatio("Tramsel / rename() loop", Ratio(window, loop), 1.5);
  }

  void Replace() {
    Side window{"Tramsel: alt -> neu, any case, Ersetzen !"};
    Side sed{"find ... -print0 | xargs -0 sed -i 's/alt/neu/gI'"};
    Side floor{"read whole, write beside + rename over (floor)"};
    Side inPlace{"read whole, truncate + write back (for scale)"};
    bench::Tree tree;
    long long bytes = 0;
    for (int run = 0; run < config.slowRuns; ++run) {
      for (Side* side : {&window, &sed, &floor, &inPlace}) {
        if (side->hung) continue;
        Progress("replace: run " + std::to_string(run + 1) + ", making a fresh copy");
        const std::string root = Fresh("replace");
        tree = MakeTree(root, config.treeFiles, true, true);
        Progress("replace: run " + std::to_string(run + 1) + ", " + side->name);
        Outcome o;
        std::string mismatch;
        long long reported = 0;
        if (side == &window) {
          o = InChild([&] { return WindowReplace(root, "html", "alt", "neu", false); },
                      config.timeout);
          mismatch = Mismatch("listed", o.n[0], tree.htmlFiles) +
                     Mismatch("replacements", o.n[1], tree.occurrences) +
                     Mismatch("left in list", o.n[2], 0);
          reported = o.n[1];
        } else if (side == &sed) {
          o = Exec({"sh", "-c",
                    "find \"$1\" -iname '*.html' -not -path '*/.*' -print0 | "
                    "xargs -0 sed -i 's/alt/neu/gI'",
                    "sh", root},
                   config.timeout);
        } else {
          o = InChild([&] { return ReadWriteLoop(root, side == &floor); }, config.timeout);
          mismatch = Mismatch("rewritten", o.n[0], tree.htmlFiles);
          reported = o.n[0];
        }
        Settle(root);
        if (o.ok) {
          const Outcome words = InChild([&] { return CountWords(root, "html"); }, config.timeout);
          const bool changes = side == &window || side == &sed;
          mismatch += Mismatch("files after", words.n[0], tree.htmlFiles) +
                      Mismatch("neu after", words.n[1], changes ? tree.occurrences : 0) +
                      Mismatch("alt after", words.n[2], changes ? 0 : tree.occurrences);
          if (side == &sed) reported = words.n[1];
          if (side == &floor) bytes = words.n[3];
        }
        side->Add(o, reported, mismatch);
        RemoveTree(root);
      }
    }
    EndProgress();
    Heading("replace", Grouped(tree.htmlFiles) + " listed files of the search tree, " +
                           Format("%.1f MB", static_cast<double>(bytes) / 1e6) + " in LF lines, " +
                           Grouped(tree.occurrences) +
                           " occurrences of alt in mixed case; count = replacements");
    PrintSide(window);
    PrintSide(sed);
    PrintSide(floor);
    PrintSide(inPlace);
    PrintRatio("Tramsel / sed", Ratio(window, sed), 1.0);
    PrintRatio("Tramsel / floor", Ratio(window, floor), 1.3);
    PrintRatio("Tramsel / truncate + write back", Ratio(window, inPlace), std::nullopt);
  }

  // The master of a big text, made once; each side gets its own copy.
  struct Master {
    std::string path;
    bench::BigText text;
  };

  Master MakeBigText(const char* tag, long long bytes) {
    Master master;
    master.path = Fresh(tag) + "/master.text";
    const Outcome made = InChild(
        [&] {
          const bench::BigText t = bench::WriteBigText(master.path, bytes);
          Report report;
          report.n[0] = t.bytes;
          report.n[1] = t.occurrences;
          report.n[2] = t.lowerCase;
          return report;
        },
        3600);
    Must(made, "making " + master.path);
    master.text = {made.n[0], made.n[1], made.n[2]};
    return master;
  }

  // A folder holding only a fresh copy of the master as big.txt.
  std::string CopyOf(const std::string& master, const char* tag) {
    const std::string folder = Fresh(tag);
    Must(Exec({"cp", master, folder + "/big.txt"}, 3600), "copying " + master);
    Settle(folder);
    return folder;
  }

  // Twelve seconds without work let this VM hand freed memory back to its host: the state a
  // user's command meets when the machine was idle before.
  void WaitIdle() const {
    if (!config.quick) sleep(12);
  }

  // One timed side on a fresh copy of master: the windows when command is empty.
  void RunBig(Side& side, const Master& master, bool matchCase, bool afterIdle,
              const std::vector<std::string>& command = {}) {
    if (side.hung) return;
    Progress("big: " + side.name);
    const std::string folder = CopyOf(master.path, "big");
    afterIdle ? WaitIdle() : WarmMemory();
    Outcome o;
    if (command.empty()) {
      o = InChild(
          [&] {
            return WindowReplace(folder, "txt", QStringLiteral("alt"), QStringLiteral("neu"),
                                 matchCase);
          },
          config.timeout);
    } else {
      std::vector<std::string> args = command;
      args.push_back(folder + "/big.txt");
      o = Exec(args, config.timeout);
    }
    Settle(folder);
    const long long want = matchCase ? master.text.lowerCase : master.text.occurrences;
    std::string mismatch;
    if (command.empty())
      mismatch = Mismatch("listed", o.n[0], 1) + Mismatch("replacements", o.n[1], want);
    if (o.ok) {
      // "neu" in any case must match the replacements.
      const Outcome words = InChild([&] { return CountWords(folder, "txt"); }, config.timeout);
      mismatch += Mismatch("neu after", words.n[1], want);
    }
    side.Add(o, command.empty() ? o.n[1] : want, mismatch);
    RemoveTree(folder);
  }

  void Big() {
    Progress("big: making the texts");
    const Master full = MakeBigText("big-master", config.bigBytes);
    const Master half = MakeBigText("half-master", config.bigBytes / 2);
    const bool haveSd = OnPath("sd");
    Heading("big file", "one text of " + Format("%.0f MB", full.text.bytes / 1e6) +
                            " in LF lines, " + Grouped(full.text.occurrences) +
                            " occurrences of alt (" + Grouped(full.text.lowerCase) +
                            " spelt alt), listed alone; count = replacements");
    struct Case {
      bool matchCase;
      Side window, windowHalf, sed, sd, windowIdle, peerIdle;
      std::vector<std::string> sedCommand, sdCommand;
    };
    Case cases[] = {
        {true,
         {"Tramsel: alt -> neu, matching case"},
         {"Tramsel, the half size"},
         {"sed -i 's/alt/neu/g'"},
         {"sd -f c alt neu"},
         {"Tramsel, matching case, after 12 s idle"},
         {"sed -i 's/alt/neu/g', after 12 s idle"},
         {"sed", "-i", "s/alt/neu/g"},
         {"sd", "-f", "c", "alt", "neu"}},
        {false,
         {"Tramsel: alt -> neu, any case"},
         {"Tramsel, the half size"},
         {"sed -i 's/alt/neu/gI'"},
         {"sd -f i alt neu"},
         {"Tramsel, any case, after 12 s idle"},
         {haveSd ? "sd -f i alt neu, after 12 s idle" : "sed -i 's/alt/neu/gI', after 12 s idle"},
         {"sed", "-i", "s/alt/neu/gI"},
         {"sd", "-f", "i", "alt", "neu"}},
    };
    Side copy{"cp of the file (floor)"};
    for (int run = 0; run < config.slowRuns; ++run) {
      for (Case& c : cases) {
        RunBig(c.window, full, c.matchCase, false);
        RunBig(c.windowHalf, half, c.matchCase, false);
        RunBig(c.sed, full, c.matchCase, false, c.sedCommand);
        if (haveSd) RunBig(c.sd, full, c.matchCase, false, c.sdCommand);
      }
      if (!copy.hung) {
        Progress("big: " + copy.name);
        const std::string folder = CopyOf(full.path, "big");
        WarmMemory();
        const Outcome o = Exec({"cp", folder + "/big.txt", folder + "/copy.txt"}, config.timeout);
        copy.Add(o, -1);
        Settle(folder);
        RemoveTree(folder);
      }
    }
    // The fastest peer of each case, under the same conditions again after idling.
    for (int run = 0; run < std::min(2, config.slowRuns); ++run) {
      for (Case& c : cases) {
        RunBig(c.windowIdle, full, c.matchCase, true);
        RunBig(c.peerIdle, full, c.matchCase, true,
               c.matchCase || !haveSd ? c.sedCommand : c.sdCommand);
      }
    }
    EndProgress();
    Note(
        "each side right after memory was touched and freed (warm, as on a machine without a "
        "host):");
    for (Case& c : cases) {
      PrintSide(c.window);
      PrintSide(c.sed);
      if (haveSd) PrintSide(c.sd);
    }
    PrintSide(copy);
    for (Case& c : cases) {
      const char* mode = c.matchCase ? "matching case" : "any case";
      PrintRatio(std::string("Tramsel / sed, ") + mode, Ratio(c.window, c.sed), 0.5);
      const Side* fastest = &c.sed;
      if (haveSd && c.sd.Ok() && (!c.sed.Ok() || c.sd.Median() < c.sed.Median())) fastest = &c.sd;
      PrintRatio("Tramsel / fastest peer (" + fastest->name.substr(0, fastest->name.find(' ')) +
                     "), " + mode,
                 Ratio(c.window, *fastest), 1.0);
    }
    if (!haveSd)
      Note("sd is not installed here (Debian 12 has it as package sd: apt-get install sd)");
    PrintRatio("Tramsel / cp, any case (for scale)", Ratio(cases[1].window, copy), std::nullopt);
    for (Case& c : cases) {
      PrintSide(c.windowHalf);
      PrintRatio(std::string("Tramsel 2x input / 1x input, ") +
                     (c.matchCase ? "matching case" : "any case"),
                 Ratio(c.window, c.windowHalf), 2.2);
    }
    Note("after 12 s idle, when the first touch of memory faults on the host:");
    for (Case& c : cases) {
      PrintSide(c.windowIdle);
      PrintSide(c.peerIdle);
    }
    PrintRatio("after idle: Tramsel / sed, matching case",
               Ratio(cases[0].windowIdle, cases[0].peerIdle), 0.5);
    PrintRatio(std::string("after idle: Tramsel / ") + (haveSd ? "sd" : "sed") + ", any case",
               Ratio(cases[1].windowIdle, cases[1].peerIdle), 1.0);
    RemoveTree(full.path.substr(0, full.path.rfind('/')));
    RemoveTree(half.path.substr(0, half.path.rfind('/')));
  }

  void Joints() {
    const long n = config.jointsHalf;
    Heading("joints", "a x " + Grouped(n) + " then b x " + Grouped(n) +
                          " (and twice that), ab -> a matching case, count = replacements");
    Side once{"Tramsel: ab -> a, Ersetzen !, " + Grouped(2 * n) + " bytes"};
    Side twice{"Tramsel: the same, " + Grouped(4 * n) + " bytes"};
    for (int run = 0; run < config.runs; ++run) {
      for (auto [side, half] : {std::pair{&once, n}, std::pair{&twice, 2 * n}}) {
        if (side->hung) continue;
        Progress("joints: run " + std::to_string(run + 1) + ", " + side->name);
        const std::string folder = Fresh("joints");
        bench::WriteJoints(folder + "/joints.txt", half);
        Settle(folder);
        const Outcome o = InChild(
            [&] {
              return WindowReplace(folder, "txt", QStringLiteral("ab"), QStringLiteral("a"), true);
            },
            config.timeout);
        std::string mismatch = Mismatch("replacements", o.n[1], half);
        if (o.ok) {
          struct stat st;
          const long long size = stat((folder + "/joints.txt").c_str(), &st) == 0 ? st.st_size : -1;
          mismatch += Mismatch("bytes after", size, half);
        }
        side->Add(o, o.n[1], mismatch);
        RemoveTree(folder);
      }
    }
    EndProgress();
    PrintSide(once);
    PrintSide(twice);
    PrintRatio("Tramsel 2x input / 1x input", Ratio(twice, once), 2.2);
  }

  void Million() {
    const long n = config.millionFiles;
    const long quarter = n / 4;
    const std::string root = Fresh("million");
    Progress("million: making " + Grouped(n) + " files");
    const Outcome made = InChild(
        [&] {
          // Four folders of a quarter each, a thousand files to a subfolder.
          long made = 0;
          for (int q = 0; q < 4; ++q) {
            const std::string top = MakeFolder(root + "/q" + std::to_string(q));
            std::string sub;
            for (long i = 0; i < quarter; ++i) {
              if (i % 1000 == 0) sub = MakeFolder(top + "/d" + std::to_string(i / 1000));
              bench::WriteWhole(sub + "/f" + std::to_string(i) + ".html", {});
              ++made;
            }
          }
          Report report;
          report.n[0] = made;
          return report;
        },
        3600);
    Must(made, "making the million");
    Settle(root);
    const long total = static_cast<long>(made.n[0]);
    Heading("list of a million", Grouped(total) + " empty .html files in 4 folders of " +
                                     Grouped(quarter) + ", 1,000 to a subfolder");
    Side window{"Tramsel: Dateien suchen"};
    Side find{"find ROOT -iname '*.html' -not -path '*/.*'"};
    auto runFind = [&] {
      return Exec({"find", root, "-iname", "*.html", "-not", "-path", "*/.*"}, config.timeout,
                  true);
    };
    runFind();
    for (int run = 0; run < config.slowRuns; ++run) {
      Progress("million: search run " + std::to_string(run + 1));
      if (!window.hung) {
        const Outcome o = InChild([&] { return WindowSearch(root); }, config.timeout);
        window.Add(o, o.n[0],
                   Mismatch("listed", o.n[0], total) + Mismatch("lines", o.n[1], o.n[0]));
      }
      if (!find.hung) {
        const Outcome o = runFind();
        find.Add(o, o.n[0], Mismatch("printed", o.n[0], total));
      }
    }
    Side renameQuarter{"Tramsel: Ändern ! on " + Grouped(quarter) + " (one folder)"};
    Side renameAll{"Tramsel: Ändern ! on all " + Grouped(total)};
    // Linear work at four times the files gets eight times the quarter's time, at least the
    // usual allowance; a hang in the quarter skips the whole.
    int allowance = config.timeout;
    for (auto [side, folder, count] :
         {std::tuple{&renameQuarter, root + "/q0", quarter}, std::tuple{&renameAll, root, total}}) {
      if (renameQuarter.hung) break;
      Progress("million: " + side->name);
      const Outcome o = InChild([&] { return WindowRename(folder); }, allowance);
      if (o.ok) allowance = std::max(config.timeout, static_cast<int>(8 * o.seconds) + 30);
      Settle(root);
      side->Add(o, o.n[0] - o.n[1],
                Mismatch("listed", o.n[0], count) + Mismatch("failed", o.n[1], 0));
      if (side == &renameQuarter) {
        Progress("million: renaming back");
        Must(InChild([&] { return RenameLoop(folder, "bak", "html"); }, 3600), "renaming back");
        Settle(root);
      }
    }
    EndProgress();
    PrintSide(window);
    PrintSide(find);
    PrintRatio("Tramsel / find", Ratio(window, find), 1.5);
    if (window.Ok())
      Note("Tramsel's peak above the idle windows: " +
           Format("%.0f bytes per listed file",
                  (window.peakMB - idleMB) * 1048576.0 / static_cast<double>(total)));
    PrintSide(renameQuarter);
    PrintSide(renameAll);
    if (renameQuarter.Ok() && renameAll.Ok()) {
      const double perQuarter = renameQuarter.Median() / static_cast<double>(quarter);
      const double perAll = renameAll.Median() / static_cast<double>(total);
      Note("time per file: " + Format("%.2f us", perQuarter * 1e6) + " at " + Grouped(quarter) +
           ", " + Format("%.2f us", perAll * 1e6) + " at " + Grouped(total));
      PrintRatio("per file at " + Grouped(total) + " / at " + Grouped(quarter), perAll / perQuarter,
                 1.5, "not quadratic: <= 1.5");
      Note("Tramsel's peak above the idle windows while renaming all: " +
           Format("%.0f bytes per entry",
                  (renameAll.peakMB - idleMB) * 1048576.0 / static_cast<double>(total)));
    } else {
      PrintRatio("per file, all / quarter", std::nullopt, 1.5, "not quadratic: <= 1.5");
    }
    Progress("million: deleting");
    RemoveTree(root);
    EndProgress();
  }

  void Preview() {
    const std::string folder = Fresh("preview");
    Progress("preview: making the file");
    const Outcome made = InChild(
        [&] {
          const bench::BigText t = bench::WriteBigText(folder + "/big.txt", config.previewBytes);
          Report report;
          report.n[0] = t.bytes;
          return report;
        },
        3600);
    Must(made, "making the preview file");
    Settle(folder);
    const long long bytes = made.n[0];
    Heading("preview", "one listed text of " + Format("%.0f MB", bytes / 1e6) +
                           "; count = bytes in the preview's buffer");
    Side window{"Tramsel: click the entry until shown and painted"};
    Side afterIdle{"Tramsel: the same after 12 s idle"};
    const long long expected = bytes + bytes / 100;  // CR LF for each LF
    for (int run = 0; run < config.runs + 2; ++run) {
      Side& side = run < config.runs ? window : afterIdle;
      if (side.hung) continue;
      Progress("preview: " + side.name);
      &side == &window ? WarmMemory() : WaitIdle();
      const Outcome o = InChild([&] { return WindowPreview(folder); }, config.timeout);
      side.Add(
          o, o.n[0],
          Mismatch("buffer bytes", o.n[0], expected) + (o.n[1] ? "" : "not shown and painted"));
    }
    EndProgress();
    for (const Side* side : {&window, &afterIdle}) {
      PrintSide(*side);
      if (side->Ok()) {
        Line("-> shown and painted", "", Duration(side->Median()), "goal < 1 s",
             side->Median() < 1 ? "met" : "MISSED");
      } else {
        PrintRatio("shown and painted", std::nullopt, 1, "goal < 1 s");
      }
    }
    RemoveTree(folder);
  }
};

// The data below the work folder goes also when the run is interrupted (Ctrl-C, a closed pipe).
char workFolder[4096];
pid_t mainProcess = 0;

void RemoveWorkAndDie(int signal) {
  if (getpid() == mainProcess) {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("rm", "rm", "-rf", workFolder, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      config.quick = true;
      config.runs = 2;
      config.slowRuns = 1;
      config.treeFiles = 1'000;
      config.bigBytes = 2'000'000;
      config.jointsHalf = 20'000;
      config.millionFiles = 8'000;
      config.previewBytes = 2'000'000;
      config.timeout = 60;
    } else if (arg == "--runs" && i + 1 < argc) {
      config.runs = config.slowRuns = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      std::string_view rows = argv[++i];
      while (!rows.empty()) {
        const std::size_t comma = rows.find(',');
        config.only.insert(std::string(rows.substr(0, comma)));
        rows = comma == std::string_view::npos ? "" : rows.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr,
                   "usage: bench_window [--quick] [--runs K] "
                   "[--only search,rename,replace,big,joints,million,preview]\n");
      return 2;
    }
  }

  Bench b;
  b.config = config;
  b.work = bench::MakeTempFolder("bench_window");
  if (b.work.find("/.") != std::string::npos) {
    std::fprintf(stderr, "bench_window: %s is inside a hidden folder; find would skip it all\n",
                 b.work.c_str());
    return 2;
  }
  std::snprintf(workFolder, sizeof workFolder, "%s", b.work.c_str());
  mainProcess = getpid();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RemoveWorkAndDie);
  // The windows keep their placement in the user's configuration folder; not the user's here.
  setenv("XDG_CONFIG_HOME", MakeFolder(b.work + "/config").c_str(), 1);

  std::printf(
      "Tramsel beside the tools a user would use instead (%s size): median of %d runs "
      "(%d for the slow rows), min - max, peak memory of each side\n",
      config.quick ? "quick" : "full", config.runs, config.slowRuns);
  Line("side", "count", "median", "min - max", "peak");
  const Clock::time_point start = Clock::now();
  b.IdleWindows();
  if (config.Wants("search")) b.Search();
  if (config.Wants("rename")) b.Rename();
  if (config.Wants("replace")) b.Replace();
  if (config.Wants("big")) b.Big();
  if (config.Wants("joints")) b.Joints();
  if (config.Wants("million")) b.Million();
  if (config.Wants("preview")) b.Preview();
  RemoveTree(b.work);
  std::printf(
      "%s in %.0f s\n",
      allAgreed ? "every side ran and every count agreed" : "SOME SIDE FAILED OR A COUNT DISAGREED",
      Seconds(start));
  return allAgreed ? 0 : 1;
}
