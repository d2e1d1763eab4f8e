/*
 * Runs each measured piece of work in a child process, collects its time, peak memory and errors,
 * and prints them as a table. InChild forks a C++ function and Exec starts a command; both read a
 * pipe to its end and then let Collect turn the exit into an Outcome. RunRounds stores these per
 * side and round, and PairedRatio relies on equal positions meaning equal rounds. PrintSide clears
 * the shared flag that AllAgreed returns, so that is worth asking only after the printing. Bench
 * owns the work folder, which goes with its destructor or through the signal handler.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench_data.h"

namespace bench {

// Cuts text that is too long and always ends it with a zero. The text has to sit inside the Report
// itself, because InChild sends that through a pipe as raw bytes and a pointer would mean nothing
// in the other process.
void SetError(Report& report, const std::string& text) {
  std::snprintf(report.error, sizeof report.error, "%s", text.c_str());
}

namespace {

// Call it only after the pipe has been read to its end: a child blocked on a full pipe would never
// exit, and the wait would not return. The causes are tested from the hardest down, so a child
// killed by a signal is reported as such and not as a missing report.
Outcome Collect(pid_t pid, int timeout, const Report& report, bool complete,
                Clock::time_point start) {
  int status = 0;
  rusage usage{};
  // A signal to the parent can interrupt the wait; without the retry the child would stay unreaped
  // and status and usage would stay zero.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  // A negative value means that the body measured no time itself; then the whole span from before
  // the fork to the reaping counts.
  outcome.seconds = report.seconds >= 0 ? report.seconds : Seconds(start);
  std::copy(std::begin(report.n), std::end(report.n), outcome.n);
  // Linux gives the peak in KB, so 51200 becomes 50 MB.
  outcome.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (WIFSIGNALED(status)) {
    // SIGALRM comes from the alarm that the child set on itself, so this death means the time
    // limit. RunRounds uses the flag to stop running that side.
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

}  // namespace

Outcome InChild(const std::function<Report()>& body, int timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  // Unwritten output would be copied into the child by the fork and could appear twice.
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_NAME, "bench-child");
    // Has to be set in the child, since a fork does not pass on a pending alarm. By default the
    // signal ends the process, even if the body hangs. A timeout of 0 would mean no limit.
    alarm(static_cast<unsigned>(timeout));
    Report report;
    try {
      report = body();
    } catch (const std::exception& e) {
      SetError(report, e.what());
    }
    const char* p = reinterpret_cast<const char*>(&report);
    // A pipe may take only part of the bytes at once. If it fails, status 3 tells the parent, as
    // no report can.
    for (std::size_t done = 0; done < sizeof report;) {
      const ssize_t n = write(fds[1], p + done, sizeof report - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    // Leaves without running the exit handlers inherited from the parent or flushing its streams.
    _exit(0);
  }
  // As long as the parent held this end open, the read below would never see the end of the pipe
  // when a child dies without a report.
  close(fds[1]);
  Report report;
  std::size_t got = 0;
  char* p = reinterpret_cast<char*>(&report);
  while (got < sizeof report) {
    const ssize_t n = read(fds[0], p + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    // The end of the pipe before a full Report leaves got short, which Collect turns into "no
    // report".
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  return Collect(pid, timeout, report, got == sizeof report, start);
}

Outcome Exec(std::vector<std::string> args, int timeout, bool countLines) {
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
      // The copy does not inherit O_CLOEXEC, so standard output survives the exec while both
      // original ends close. The parent therefore sees the end once the tool has finished writing.
      dup2(fds[1], STDOUT_FILENO);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    execvp(argv[0], argv.data());
    // Reached only if the exec failed, for instance because the tool is not installed; it shows up
    // as "exit status 127".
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
    // Counts line ends, so a last line without one is not included. If countLines is false nothing
    // arrives here and the count is not raised.
    report.n[0] += std::count(buffer, buffer + n, '\n');
  }
  close(fds[0]);
  // The report is filled here and not sent by the child, so it cannot be incomplete.
  return Collect(pid, timeout, report, true, start);
}

void Must(const Outcome& outcome, const std::string& what) {
  if (!outcome.ok) {
    std::fprintf(stderr, "bench_window: %s: %s\n", what.c_str(), outcome.error.c_str());
    std::exit(2);
  }
}

// ---------------------------------------------------------------------------------------------
// Sides and rounds

bool Side::Ok() const {
  // A count that disagrees leaves its time in the list but sets error, so both conditions are
  // needed.
  return error.empty() && std::any_of(times.begin(), times.end(), [](auto t) { return t; });
}

// Skips rounds that failed and gives 0 if none is left. Times of 3, 1, none, 2 and 10 give the
// mean of 2 and 3, that is 2.5.
double Side::Median() const {
  std::vector<double> v;
  for (const auto& t : times)
    if (t) v.push_back(*t);
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Every path adds exactly one entry per side and round, a time or nullopt. Leaving one out would
// shift the later rounds and pair the wrong times in PairedRatio.
void RunRounds(const std::vector<Side*>& sides, int rounds, const std::string& row) {
  for (int round = 0; round < rounds; ++round) {
    for (Side* side : sides) {
      // A side that once ran into its time limit is not started again, so it costs the limit only
      // once; other failures get a new try in the next round.
      if (side->hung) {
        side->times.push_back(std::nullopt);
        continue;
      }
      Progress(row + ": round " + std::to_string(round + 1) + ", " + side->name);
      const Outcome o = side->run();
      side->peakMB = std::max(side->peakMB, o.peakMB);
      if (!o.ok) {
        if (side->error.empty()) side->error = o.error;
        side->hung = side->hung || o.timedOut;
        side->times.push_back(std::nullopt);
        continue;
      }
      long long count = side->count;
      // An empty text means agreement. The check may also change count, which then appears in the
      // table. A disagreement keeps the time, so the row shows both the numbers and the failure.
      const std::string mismatch = side->check ? side->check(o, count) : std::string();
      if (!mismatch.empty() && side->error.empty()) side->error = mismatch;
      side->count = count;
      side->times.push_back(o.seconds);
    }
  }
  EndProgress();
}

std::optional<Ratio> PairedRatio(const std::vector<double>& ratios) {
  if (ratios.empty()) return std::nullopt;
  std::vector<double> v = ratios;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  Ratio r;
  r.median = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  r.min = v.front();
  r.max = v.back();
  r.pairs = static_cast<int>(v.size());
  return r;
}

// Divides within a round, so a slow phase of the machine hits both values. Times of 2, none, 3
// against 4, 5, 2 give 0.5 and 1.5: a median of 1.0 from two pairs. Rounds where either side
// failed drop out.
std::optional<Ratio> PairedRatio(const Side& a, const Side& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.times.size() && i < b.times.size(); ++i) {
    if (a.times[i] && b.times[i] && *b.times[i] > 0) ratios.push_back(*a.times[i] / *b.times[i]);
  }
  return PairedRatio(ratios);
}

// ---------------------------------------------------------------------------------------------
// The table

namespace {

// Goes from true to false and never back. Only PrintSide changes it, so a missed goal does not
// count as a failure.
bool allAgreed = true;

// Pads to a width in characters, not bytes: the captions hold umlauts.
std::string Pad(const std::string& text, std::size_t width, bool right = false) {
  const std::size_t shown =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Leaves out the continuation bytes of UTF-8, which have the form 10xxxxxx. An "ü" has two
        // bytes and counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  // Text wider than its column is kept whole; the test also prevents the unsigned subtraction from
  // wrapping around.
  const std::string fill(shown < width ? width - shown : 0, ' ');
  return right ? fill + text : text + fill;
}

void Line(const std::string& name, const std::string& count, const std::string& median,
          const std::string& range, const std::string& last) {
  const std::string line = "  " + Pad(name, 52) + " " + Pad(count, 10, true) + " " +
                           Pad(median, 10, true) + "  " + Pad(range, 23) + " " + last;
  std::printf("%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
  std::fflush(stdout);
}

}  // namespace

bool AllAgreed() { return allAgreed; }

void Heading(const std::string& row, const std::string& data) {
  std::printf("%s: %s\n", row.c_str(), data.c_str());
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

void PrintSide(const Side& side) {
  std::vector<double> v;
  for (const auto& t : side.times)
    if (t) v.push_back(*t);
  // Without a single time the error takes the place of the numbers. With some, the row is printed
  // and the error follows below it.
  if (v.empty()) {
    Line(side.name, "", "", "FAILED: " + side.error, "");
    allAgreed = false;
    return;
  }
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const std::string range =
      v.size() == 1 ? "(1 run)" : "(" + Duration(*lo) + " - " + Duration(*hi) + ")";
  Line(side.name, side.count >= 0 ? Grouped(side.count) : "", Duration(side.Median()), range,
       Format("%7.1f MB", side.peakMB));
  if (!side.error.empty()) {
    Note("   ^ FAILED: " + side.error);
    allAgreed = false;
  }
}

void PrintRatio(const std::string& label, const std::optional<Ratio>& ratio,
                std::optional<double> goal, const std::string& goalText) {
  std::string goalColumn = goalText;
  // goalText replaces only the wording; the verdict still comes from goal.
  if (goal && goalColumn.empty()) goalColumn = "goal <= " + Format("%.2f", *goal) + " x";
  if (!ratio) {
    Line("-> " + label, "", "n/a", "", goal ? goalColumn + "  not measured" : "");
    return;
  }
  const std::string spread =
      ratio->pairs > 1 ? "(" + Format("%.2f", ratio->min) + " - " + Format("%.2f", ratio->max) + ")"
                       : "(1 pair)";
  // Compares the unrounded median, so 1.004 prints as "1.00 x" and still misses a goal of 1.00.
  Line("-> " + label, "", Format("%.2f x", ratio->median), spread,
       !goal ? "" : goalColumn + (ratio->median <= *goal ? "  met" : "  MISSED"));
}

void PrintGoal(const std::string& label, const std::string& value, const std::string& goalText,
               std::optional<bool> met) {
  Line("-> " + label, "", value, "",
       goalText + (!met   ? "  not measured"
                   : *met ? "  met"
                          : "  MISSED"));
}

void Progress(const std::string& text) {
  // Writes only to a terminal, so a redirected error stream gets no control characters. The
  // sequence returns to the start of the line and erases it, which is why EndProgress needs just
  // an empty text.
  static const bool tty = isatty(STDERR_FILENO);
  if (tty) std::fprintf(stderr, "\r\033[K%s", text.c_str());
}

void EndProgress() { Progress(""); }

std::string Grouped(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Sets a comma where the digits left are a multiple of three: in 1234567 before the 2 and the
    // 5, giving 1,234,567.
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

// The closing "; " lets a check join several results; as equal values give an empty text, the
// joined text is empty only if all agree.
std::string Mismatch(const char* what, long long got, long long expected) {
  if (got == expected) return {};
  return std::string(what) + " " + Grouped(got) + ", expected " + Grouped(expected) + "; ";
}

// ---------------------------------------------------------------------------------------------
// The work folder and the machine's state

namespace {

// The data below the work folder goes also when the run is interrupted (Ctrl-C, a closed pipe).
char workFolder[4096];
// Forked children inherit the handler. Comparing process numbers keeps a child that gets the
// signal from deleting the folder its parent still uses.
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
  // With the default action back in place the process dies from the signal itself, so its caller
  // sees the interruption and not a normal exit.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

Bench::Bench(Config config) : config_(std::move(config)), work_(MakeTempFolder("bench_window")) {
  if (work_.find("/.") != std::string::npos) {
    std::fprintf(stderr, "bench_window: %s is inside a hidden folder; find would skip it all\n",
                 work_.c_str());
    std::exit(2);
  }
  std::snprintf(workFolder, sizeof workFolder, "%s", work_.c_str());
  // This and workFolder must be set before the handlers are installed, as a signal may arrive
  // right after that.
  mainProcess = getpid();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RemoveWorkAndDie);
  // The windows keep their placement in the user's configuration folder; not the user's here.
  setenv("XDG_CONFIG_HOME", MakeFolder(work_ + "/config").c_str(), 1);
}

Bench::~Bench() { RemoveTree(work_); }

// The number is shared by all tags and only rises, so two calls with the same tag give different
// folders.
std::string Bench::Fresh(const char* tag) {
  return MakeFolder(work_ + "/" + tag + "-" + std::to_string(++serial_));
}

void Bench::WarmMemory() const {
  if (config_.quick) return;
  InChild(
      [] {
        constexpr std::size_t kBytes = std::size_t{1536} << 20;
        void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
          // Writing makes the kernel supply real pages, 1.5 GB in all; the mapping alone would
          // reserve only addresses. It happens in a child, so the parent does not grow. If the
          // mapping fails, the step is simply skipped.
          std::memset(p, 1, kBytes);
          munmap(p, kBytes);
        }
        return Report{};
      },
      config_.timeout);
}

void Bench::WaitIdle() const {
  if (!config_.quick) sleep(12);
}

void RemoveTree(const std::string& path) { Exec({"rm", "-rf", path}, 3600); }

void Settle(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Writes out only the file system that holds path and waits for it, so that data just made
    // does not burden the next timed run.
    syncfs(fd);
    close(fd);
  }
}

std::string MakeFolder(const std::string& path) {
  // An existing folder is an error too, so the caller always gets a new, empty one. The parent
  // folder must exist.
  if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
  return path;
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // Empty entries are passed over: "/usr/bin::/bin" tests two folders. An unset PATH finds
    // nothing.
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace bench
