// "search, cold cache": Tramsel's walk beside GNU find and fd when the folders are not in
// memory (after a reboot, a tree touched long ago), and the same warm. The page cache is
// dropped before each side's run, which needs root; without it the cold rows say so.
//
//   bench_cold_walk [--quick] [--runs K] [--only cold,warm,share]
//   bench_cold_walk --side walk|single|bare ROOT EXTENSION    (one run; prints the count)
//
// Trees: a generated one below $TMPDIR (deleted at the end) and /usr where present. Every side
// runs as a process of its own, started after the drop, so each also loads its program from
// disk. Tramsel's sides are the core routine alone, counting; find and fd print their paths
// to a pipe. --quick leaves the page cache alone (it would slow everything else on the
// machine) and /usr out; it only checks that every side runs and every count agrees.
//
// "search on a share": a tree on a network share's far side, searched through a mount made
// afresh before each side's run, so that no side finds the listing in the client's caches.
// bench/run sets up the share (sshfs over localhost) as root and names it in the environment:
// TRAMSEL_BENCH_SHARE (the mount), TRAMSEL_BENCH_SHARE_BACKING (the folder it shows),
// TRAMSEL_BENCH_SHARE_REMOUNT (a shell command that mounts it afresh); otherwise
// TRAMSEL_BENCH_SHARE_SKIPPED says why the row is left out.
//
// "replace on a share": the search and "Ersetzen !" (the core's batch, run as Button2Click runs
// it) over small .html files on the share, beside find | xargs sed -i; the tree is made anew on
// the far side and the share mounted afresh before each side's run. Twice: over localhost
// alone, and through a link that holds back each piece as a network would
// (TRAMSEL_BENCH_SHARE_FAR_REMOUNT mounts it so, TRAMSEL_BENCH_SHARE_FAR_DELAY_US each way).
// "replace, cold cache": the same batch on a local tree whose files are not in memory, beside
// itself warm; the tree is made anew and synced before each run, and for the cold side the page
// cache dropped. There the batch's own time is compared, without the search and the program's
// start.
//
//   bench_cold_walk [--only ...,replace-share,replace-share-far,replace-cold]
//   bench_cold_walk --side replace ROOT EXTENSION SEARCH REPLACEMENT
//       (one run of search and batch; prints the files rewritten and the batch's seconds)
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "core/edit_ahead.h"
#include "core/extension.h"
#include "core/file_edit.h"
#include "core/start_folder.h"
#include "core/walk.h"
#include "core/walk_limits.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Fail;
using bench::Seconds;

// ---------------------------------------------------------------------------------------------
// The sides that run in this program's own child processes

// readdir by path with d_type, no stat except for a link that passes; hidden folders are not
// entered. The floor a single-threaded walk can reach.
long BareWalk(const std::string& root, std::string_view extension) {
  long count = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> subfolders;
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (entry->d_type == DT_DIR) {
        if (name[0] != '.') subfolders.push_back(folder + name + "/");
      } else if (tramsel::ExtensionMatches(name, extension)) {
        struct stat st;
        if (entry->d_type == DT_LNK && fstatat(dirfd(dir), name, &st, 0) == 0 &&
            S_ISDIR(st.st_mode)) {
          continue;
        }
        ++count;
      }
    }
    closedir(dir);
    stack.insert(stack.end(), subfolders.rbegin(), subfolders.rend());
  }
  return count;
}

// The search, then the text replacement over what it listed as Button2Click runs it: files
// handed to the worker ahead in list order, taken and saved one by one, stopping at the first
// failure. Prints the files rewritten and the batch's own seconds.
int ReplaceSide(const std::string& root, const std::string& extension, const std::string& search,
                const std::string& replacement) {
  const std::string folder = tramsel::WithTrailingBackslash(root);
  std::vector<std::string> paths;
  tramsel::CollectFiles(folder, extension, [&](std::string&& path) { paths.push_back(path); });
  const Clock::time_point start = Clock::now();
  const tramsel::StartFolder startFolder(folder);
  std::size_t done = 0;
  try {
    tramsel::EditAhead ahead(startFolder,
                             tramsel::EditsFor(search, replacement, /*matchCase=*/true, false), 0);
    for (std::size_t handed = 0; done < paths.size(); ++done) {
      for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
      tramsel::PreparedEdit edit = ahead.Take();
      ahead.Saved(tramsel::SaveEdit(startFolder, edit));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cold_walk: replace stopped at %s: %s\n", paths[done].c_str(),
                 e.what());
    return 1;
  }
  std::printf("%zu %.6f\n", done, Seconds(start));
  return 0;
}

int RunSide(const std::string& side, const std::string& root, const std::string& extension) {
  long count = 0;
  const std::string folder = tramsel::WithTrailingBackslash(root);
  if (side == "walk") {
    tramsel::CollectFiles(folder, extension, [&](std::string&&) { ++count; });
  } else if (side == "single") {
    tramsel::CollectFiles(
        folder, extension, [&](std::string&&) { ++count; }, tramsel::WalkLimits{.threads = 0});
  } else if (side == "bare") {
    count = BareWalk(folder, extension);
  } else {
    std::fprintf(stderr, "bench_cold_walk: no side %s\n", side.c_str());
    return 2;
  }
  std::printf("%ld\n", count);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Running a side

struct Outcome {
  bool ok = false;
  double seconds = 0;
  long count = 0;
  double printedSeconds = -1;  // the second number a side printed, where it printed one
  std::string error;
};

// Runs a command with its output read through a pipe; the count is the number of lines it
// printed, or the number it printed when printsCount. The time is from start to end of the
// process, as the parent sees it.
Outcome Run(const std::vector<std::string>& command, bool printsCount, int timeout) {
  std::vector<std::string> args = command;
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
    dup2(fds[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  long lines = 0;
  std::string text;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    lines += std::count(buffer, buffer + n, '\n');
    if (printsCount && text.size() < 64) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.seconds = Seconds(start);
  outcome.count = printsCount ? std::atol(text.c_str()) : lines;
  if (printsCount) {
    const std::size_t space = text.find(' ');
    if (space != std::string::npos) outcome.printedSeconds = std::atof(text.c_str() + space + 1);
  }
  if (WIFSIGNALED(status)) {
    outcome.error = WTERMSIG(status) == SIGALRM
                        ? "still running after " + std::to_string(timeout) + " s"
                        : std::string("died: ") + strsignal(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == 127) {
    outcome.error = "could not be started";
  } else if (WEXITSTATUS(status) != 0) {
    outcome.error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    outcome.ok = true;
  }
  return outcome;
}

// Writes back what is dirty and drops the page cache, dentries and inodes. Empty on success,
// else why it could not.
std::string DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool written = write(fd, "3", 1) == 1;
  const int error = errno;
  close(fd);
  return written ? std::string() : std::strerror(error);
}

// Empty when this process may drop the page cache, else why not; drops nothing.
std::string DropRefused() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno)) + "; dropping the page cache needs root";
  close(fd);
  return {};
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

std::string Pad(const std::string& text, std::size_t width, bool right = false) {
  const std::string fill(text.size() < width ? width - text.size() : 0, ' ');
  return right ? fill + text : text + fill;
}

void Line(const std::string& name, const std::string& count, const std::string& median,
          const std::string& range, const std::string& last = {}) {
  const std::string line = "  " + Pad(name, 50) + " " + Pad(count, 12, true) + " " +
                           Pad(median, 11, true) + "  " + Pad(range, 23) + " " + last;
  std::printf("%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

struct Side {
  std::string name;
  std::vector<std::string> command;
  bool printsCount = false;
  bool ours = false;     // lists exactly what Tramsel lists; the tools may differ on links
  bool ownTime = false;  // timed by the seconds it prints, not from its start to its end
  // Runs before each of its runs instead of the row's, where set; says why it could not.
  std::function<std::string()> before;
  std::vector<double> times;
  long count = -1;
  std::string error;

  double Median() const {
    std::vector<double> v = times;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  }
  double Min() const { return *std::min_element(times.begin(), times.end()); }
  double Max() const { return *std::max_element(times.begin(), times.end()); }
};

bool allAgreed = true;

std::optional<double> Ratio(const Side& a, const Side& b) {
  if (a.times.empty() || b.times.empty() || b.Median() <= 0) return std::nullopt;
  return a.Median() / b.Median();
}

void PrintRatio(const std::string& label, std::optional<double> ratio, std::optional<double> goal) {
  const std::string goalColumn = goal ? "goal <= " + Format("%g", *goal) + " x" : "";
  if (!ratio) {
    Line("-> " + label, "", "n/a", goalColumn, "not measured");
    return;
  }
  Line("-> " + label, "", Format("%.2f x", *ratio), goalColumn,
       !goal             ? ""
       : *ratio <= *goal ? "met"
                         : "MISSED");
}

// ---------------------------------------------------------------------------------------------
// The rows

struct Config {
  bool quick = false;
  int runs = 5;
  long treeFiles = 100'000;
  int timeout = 150;
  std::set<std::string> only;
  bool Wants(const char* row) const { return only.empty() || only.count(row) > 0; }
};

struct Tree {
  std::string label;
  std::string root;
  std::string extension;
  long expected = -1;  // known for the generated tree
};

std::vector<Side> Sides(const std::string& self, const Tree& tree) {
  std::vector<Side> sides;
  auto ours = [&](const char* name, const char* side) {
    Side s;
    s.name = name;
    s.command = {self, "--side", side, tree.root, tree.extension};
    s.printsCount = true;
    s.ours = true;
    sides.push_back(std::move(s));
  };
  ours("Tramsel: CollectFiles, reading ahead", "walk");
  ours("Tramsel: CollectFiles, no read-ahead", "single");
  ours("bare readdir walk (one thread, d_type)", "bare");
  // Hidden folders pruned, links to folders left out: what the walk lists.
  Side find;
  find.name = "find -iname '*." + tree.extension + "' (hidden folders pruned)";
  find.command = {"env",   "LC_ALL=C", "find",   tree.root, "-name",  ".*",
                  "-type", "d",        "-prune", "-o",      "-iname", "*." + tree.extension,
                  "!",     "-xtype",   "d",      "-print"};
  sides.push_back(std::move(find));
  if (OnPath("fdfind")) {
    // fd cannot tell a link to a folder from one to a file; trees without such links agree.
    Side fd;
    fd.name = "fd -e " + tree.extension + " (hidden folders excluded)";
    fd.command = {"fdfind", "--no-ignore", "--hidden",    "--exclude",    ".*/", "--type", "f",
                  "--type", "l",           "--extension", tree.extension, ".",   tree.root};
    sides.push_back(std::move(fd));
  }
  return sides;
}

void CheckCounts(std::vector<Side>& sides, const Tree& tree) {
  const long reference = tree.expected >= 0 ? tree.expected : sides.front().count;
  for (Side& side : sides) {
    if (side.error.empty() && !side.times.empty() && side.count != reference) {
      const std::string text =
          "counted " + Grouped(side.count) + ", Tramsel lists " + Grouped(reference);
      if (side.ours || tree.expected >= 0) {
        side.error = text;
      } else {
        Note("   (" + side.name + ": " + text + "; links to folders named *." + tree.extension +
             ")");
      }
    }
  }
}

void PrintSides(const std::vector<Side>& sides) {
  for (const Side& side : sides) {
    if (side.times.empty()) {
      Line(side.name, "", "", "FAILED: " + side.error);
      allAgreed = false;
      continue;
    }
    const std::string range =
        side.times.size() == 1 ? "(1 run)" : Duration(side.Min()) + " - " + Duration(side.Max());
    Line(side.name, Grouped(side.count), Duration(side.Median()), range);
    if (!side.error.empty()) {
      Note("   ^ FAILED: " + side.error);
      allAgreed = false;
    }
  }
}

const Side* Named(const std::vector<Side>& sides, std::string_view prefix) {
  for (const Side& side : sides) {
    if (std::string_view(side.name).starts_with(prefix)) return &side;
  }
  return nullptr;
}

// before, where given, runs before each side's run (dropping a cache, mounting afresh) and
// says why it could not.
void Measure(std::vector<Side>& sides, int runs, int timeout,
             const std::function<std::string()>& before) {
  if (!before && std::none_of(sides.begin(), sides.end(),
                              [](const Side& side) { return bool(side.before); })) {
    // One untimed round brings everything into memory.
    for (Side& side : sides) Run(side.command, side.printsCount, timeout);
  }
  for (int run = 0; run < runs; ++run) {
    for (Side& side : sides) {
      if (!side.error.empty()) continue;
      if (side.before || before) {
        const std::string refused = side.before ? side.before() : before();
        if (!refused.empty()) {
          side.error = refused;
          continue;
        }
      }
      const Outcome outcome = Run(side.command, side.printsCount, timeout);
      if (!outcome.ok) {
        side.error = outcome.error;
        continue;
      }
      if (side.ownTime && outcome.printedSeconds < 0) {
        side.error = "printed no time";
        continue;
      }
      side.times.push_back(side.ownTime ? outcome.printedSeconds : outcome.seconds);
      side.count = outcome.count;
    }
  }
}

void Row(const std::string& self, const Tree& tree, const Config& config, bool cold) {
  std::printf("search, %s: %s\n", cold ? "cold cache" : "warm", tree.label.c_str());
  std::vector<Side> sides = Sides(self, tree);
  std::function<std::string()> drop;
  if (cold) {
    drop = [] {
      const std::string refused = DropCaches();
      return refused.empty() ? refused : "dropping the page cache: " + refused;
    };
  }
  Measure(sides, config.runs, config.timeout, drop);
  CheckCounts(sides, tree);
  PrintSides(sides);
  const Side& walk = sides.front();
  const Side* single = Named(sides, "Tramsel: CollectFiles, no");
  const Side* bare = Named(sides, "bare");
  const Side* find = Named(sides, "find");
  const Side* fd = Named(sides, "fd");
  if (cold) {
    PrintRatio("Tramsel / find", Ratio(walk, *find), 0.7);
    if (fd) PrintRatio("Tramsel / fd", Ratio(walk, *fd), 1.0);
    PrintRatio("Tramsel / no read-ahead", Ratio(walk, *single), std::nullopt);
  } else {
    PrintRatio("Tramsel / bare walk", Ratio(walk, *bare), 1.3);
    PrintRatio("Tramsel / find", Ratio(walk, *find), std::nullopt);
    if (fd) PrintRatio("Tramsel / fd", Ratio(walk, *fd), std::nullopt);
  }
  if (!fd) Note("fd is not installed (Debian: fd-find); its lines are left out");
}

struct Share {
  std::string mount;
  std::string backing;
  std::string remount;
  std::string skipped;  // why there is no share to measure on
  // Mounts it afresh through a link that holds each piece back farDelayUs each way, as a
  // network would; farSkipped says why not.
  std::string farRemount;
  long farDelayUs = 0;
  std::string farSkipped;
};

Share ShareFromEnvironment() {
  Share share;
  const char* mount = std::getenv("TRAMSEL_BENCH_SHARE");
  const char* backing = std::getenv("TRAMSEL_BENCH_SHARE_BACKING");
  const char* remount = std::getenv("TRAMSEL_BENCH_SHARE_REMOUNT");
  const char* skipped = std::getenv("TRAMSEL_BENCH_SHARE_SKIPPED");
  if (mount && *mount && backing && *backing && remount && *remount) {
    share.mount = mount;
    share.backing = backing;
    share.remount = remount;
  } else {
    share.skipped =
        skipped && *skipped ? skipped : "no share set up (bench/run sets one up as root)";
  }
  const char* far = std::getenv("TRAMSEL_BENCH_SHARE_FAR_REMOUNT");
  const char* delay = std::getenv("TRAMSEL_BENCH_SHARE_FAR_DELAY_US");
  if (far && *far && delay && std::atol(delay) > 0) {
    share.farRemount = far;
    share.farDelayUs = std::atol(delay);
  } else {
    share.farSkipped = "no link with a round trip set up (bench/run sets one up as root)";
  }
  return share;
}

// Half of the files .html in mixed case, the rest of other kinds, in folders of about 20
// files below one another; a few hidden .git folders whose files are not listed. Returns the
// number of files to list.
long MakeShareTree(const std::string& root, long files) {
  bench::Random random(20261216);
  struct Folder {
    std::string path;
    bool hidden;
  };
  std::vector<Folder> folders{{root, false}};
  while (static_cast<long>(folders.size()) < std::max(1L, files / 20)) {
    const Folder parent = folders[random.Below(static_cast<std::uint32_t>(folders.size()))];
    if (parent.hidden) continue;
    const bool git = random.Below(100) < 3;
    const std::string path = parent.path + (git ? "/.git" + std::to_string(folders.size())
                                                : "/dir" + std::to_string(folders.size()));
    if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
    folders.push_back({path, git});
  }
  static const char* const kHtml[] = {"html", "HTML", "Html", "hTmL"};
  static const char* const kOther[] = {"txt", "htm", "css", "js", "htmlx"};
  long listed = 0;
  for (long i = 0; i < files; ++i) {
    const Folder& folder = folders[random.Below(static_cast<std::uint32_t>(folders.size()))];
    const bool html = i % 2 == 0;
    bench::WriteWhole(folder.path + "/file" + std::to_string(i) + "." +
                          (html ? kHtml[random.Below(4)] : kOther[random.Below(5)]),
                      {});
    if (html && !folder.hidden) ++listed;
  }
  return listed;
}

bool shareTreeMade = false;
char shareTree[4096];
char workFolder[4096];
pid_t mainProcess = 0;

void ShareRow(const std::string& self, const Config& config, const Share& share) {
  if (!share.skipped.empty()) {
    std::printf("search on a share: skipped (%s)\n", share.skipped.c_str());
    return;
  }
  std::string backing = share.backing + "/bench-share.XXXXXX";
  if (mkdtemp(backing.data()) == nullptr) Fail("mkdtemp " + backing);
  // The share's server reads it as the user who logs in.
  if (chmod(backing.c_str(), 0755) != 0) Fail("chmod " + backing);
  std::snprintf(shareTree, sizeof shareTree, "%s", backing.c_str());
  shareTreeMade = true;
  const long files = config.quick ? 2'000 : 20'000;
  const long listed = MakeShareTree(backing, files);
  const std::string mounted = share.mount + backing.substr(share.backing.size());
  const Tree tree{"the share's far side holds " + Grouped(files) + " files in " +
                      Grouped(files / 20) + " folders, " + Grouped(listed) +
                      " .html to list; mounted afresh before each run",
                  mounted, "html", listed};
  std::printf("search on a share (sshfs over localhost): %s\n", tree.label.c_str());
  std::vector<Side> sides = Sides(self, tree);
  sides.erase(sides.begin() + 2);  // the bare walk: the search alone against the tools
  Measure(sides, config.runs, config.timeout, [&share] {
    std::fflush(nullptr);
    const int status = std::system(share.remount.c_str());
    return status == 0 ? std::string() : "mounting the share afresh failed: " + share.remount;
  });
  CheckCounts(sides, tree);
  PrintSides(sides);
  const Side* single = Named(sides, "Tramsel: CollectFiles, no");
  const Side* find = Named(sides, "find");
  const Side* fd = Named(sides, "fd");
  PrintRatio("Tramsel / find", Ratio(sides.front(), *find), 0.5);
  if (fd) PrintRatio("Tramsel / fd", Ratio(sides.front(), *fd), std::nullopt);
  PrintRatio("Tramsel / no read-ahead", Ratio(sides.front(), *single), std::nullopt);
  Run({"rm", "-rf", backing}, false, 3600);
  shareTreeMade = false;
}

// Makes the tree of small .html files that the replace rows rewrite, anew at tree: files / 10 of
// them listed, 1 to 8 KB of LF lines with a few occurrences of "alt" each.
bench::Tree RemakeReplaceTree(const std::string& tree, long files, long folders) {
  Run({"rm", "-rf", tree}, false, 3600);
  if (mkdir(tree.c_str(), 0755) != 0) Fail("mkdir " + tree);
  bench::TreeOptions options;
  options.files = files;
  options.folders = folders;
  options.onlyListed = true;
  options.content = bench::SmallText;
  return bench::MakeTree(tree, options);
}

std::vector<Side> ReplaceSides(const std::string& self, const std::string& root) {
  Side tramsel;
  tramsel.name = "Tramsel: search + Ersetzen ! (alt -> neu)";
  tramsel.command = {self, "--side", "replace", root, "html", "alt", "neu"};
  tramsel.printsCount = true;
  tramsel.ours = true;
  return {tramsel};
}

// Tramsel rewrote every listed file.
void CheckRewritten(std::vector<Side>& sides, long listed) {
  for (Side& side : sides) {
    if (side.ours && side.error.empty() && !side.times.empty() && side.count != listed)
      side.error = "rewrote " + Grouped(side.count) + " of " + Grouped(listed) + " files";
  }
}

// far: through the link with a network's round trip, which holds the goal. Over localhost
// alone a request takes no time on the way; there both ends of the share and both sides share
// this machine's processors, which bound the batch, and the row is for scale.
void ReplaceShareRow(const std::string& self, const Config& config, const Share& share, bool far) {
  std::string title = "replace on a share (sshfs over localhost, no network between)";
  if (far) {
    title = "replace on a share across a network (sshfs over localhost";
    if (share.farDelayUs > 0) {
      title += ", each way held back " +
               Format("%g", static_cast<double>(share.farDelayUs) / 1000.0) +
               " ms: a round trip of " +
               Format("%g", static_cast<double>(2 * share.farDelayUs) / 1000.0) + " ms";
    }
    title += ")";
  }
  const std::string& skipped = far && share.skipped.empty() ? share.farSkipped : share.skipped;
  if (!skipped.empty()) {
    std::printf("%s: skipped (%s)\n", title.c_str(), skipped.c_str());
    return;
  }
  const std::string& remount = far ? share.farRemount : share.remount;
  std::string backing = share.backing + "/bench-replace.XXXXXX";
  if (mkdtemp(backing.data()) == nullptr) Fail("mkdtemp " + backing);
  if (chmod(backing.c_str(), 0755) != 0) Fail("chmod " + backing);
  std::snprintf(shareTree, sizeof shareTree, "%s", backing.c_str());
  shareTreeMade = true;
  // The share's server writes as the user who logs in, the owner of the folder it shows; the
  // files are that user's and of that user's group, as a user's own files on a share are.
  struct stat owner;
  if (stat(share.backing.c_str(), &owner) != 0) Fail("stat " + share.backing);
  const passwd* user = getpwuid(owner.st_uid);
  const std::string owners =
      std::to_string(owner.st_uid) + ":" + std::to_string(user ? user->pw_gid : owner.st_gid);
  const std::string tree = backing + "/t";
  const std::string mounted = share.mount + tree.substr(share.backing.size());
  const long files = config.quick ? 2'000 : 20'000;
  bench::Tree made;
  const auto remake = [&]() -> std::string {
    made = RemakeReplaceTree(tree, files, files / 200);
    if (!Run({"chown", "-R", owners, tree}, false, 3600).ok) return "chown " + tree + " failed";
    sync();
    std::fflush(nullptr);
    return std::system(remount.c_str()) == 0 ? std::string()
                                             : "mounting the share afresh failed: " + remount;
  };
  std::vector<Side> sides = ReplaceSides(self, mounted);
  Side sed;
  sed.name = "find ... -print0 | xargs -0 sed -i 's/alt/neu/g'";
  sed.command = {"sh", "-c",
                 "find \"$1\" -iname '*.html' -not -path '*/.*' -print0 | xargs -0 sed -i "
                 "'s/alt/neu/g'",
                 "sh", mounted};
  sides.push_back(sed);
  for (Side& side : sides) side.before = remake;
  // The tree's size is known only once it is made.
  remake();
  std::printf(
      "%s: %s .html files of 1 to 8 KB in %s folders, made anew on the far side and mounted "
      "afresh before each run\n",
      title.c_str(), Grouped(made.htmlFiles).c_str(), Grouped(files / 200).c_str());
  Measure(sides, config.runs, config.timeout, {});
  CheckRewritten(sides, made.htmlFiles);
  PrintSides(sides);
  PrintRatio(far ? "Tramsel / sed" : "Tramsel / sed (for scale)", Ratio(sides[0], sides[1]),
             far ? std::optional<double>(0.5) : std::nullopt);
  Run({"rm", "-rf", backing}, false, 3600);
  shareTreeMade = false;
}

void ReplaceColdRow(const std::string& self, const Config& config) {
  const std::string refused = config.quick ? "--quick leaves the page cache alone" : DropRefused();
  if (!refused.empty()) {
    std::printf("replace, cold cache: skipped (%s)\n", refused.c_str());
    return;
  }
  const std::string work = bench::MakeTempFolder("bench_replace_cold");
  std::snprintf(workFolder, sizeof workFolder, "%s", work.c_str());
  const std::string tree = work + "/t";
  bench::Tree made;
  const auto remake = [&](bool cold) {
    return [&, cold]() -> std::string {
      made = RemakeReplaceTree(tree, 100'000, 500);
      if (!cold) {
        sync();
        return {};
      }
      const std::string dropped = DropCaches();
      return dropped.empty() ? dropped : "dropping the page cache: " + dropped;
    };
  };
  std::vector<Side> sides = ReplaceSides(self, tree);
  sides.push_back(sides.front());
  sides[0].name = "Tramsel: Ersetzen !, cold cache";
  sides[0].before = remake(true);
  sides[1].name = "Tramsel: Ersetzen !, warm";
  sides[1].before = remake(false);
  for (Side& side : sides) side.ownTime = true;
  remake(false)();
  std::printf(
      "replace, cold cache: %s .html files of 1 to 8 KB in 500 folders, made anew and "
      "synced before each run; the batch's own time, without the search\n",
      Grouped(made.htmlFiles).c_str());
  struct statfs fs;
  if (statfs(work.c_str(), &fs) == 0 && fs.f_type == 0x01021994) {
    Note("note: " + work + " is on tmpfs, which no drop makes cold");
  }
  Measure(sides, config.runs, config.timeout, {});
  CheckRewritten(sides, made.htmlFiles);
  PrintSides(sides);
  PrintRatio("cold / warm", Ratio(sides[0], sides[1]), 1.15);
  Run({"rm", "-rf", work}, false, 3600);
}

void RemoveWorkAndDie(int signal) {
  if (getpid() == mainProcess) {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("rm", "rm", "-rf", workFolder, shareTreeMade ? shareTree : workFolder,
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

std::string Self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) Fail("readlink /proc/self/exe");
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--side" && std::string(argv[2]) == "replace")
    return ReplaceSide(argv[3], argv[4], argv[5], argv[6]);
  if (argc == 5 && std::string(argv[1]) == "--side") return RunSide(argv[2], argv[3], argv[4]);
  Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      config.quick = true;
      config.runs = 2;
      config.treeFiles = 2'000;
      config.timeout = 60;
    } else if (arg == "--runs" && i + 1 < argc) {
      config.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      std::string_view rows = argv[++i];
      while (!rows.empty()) {
        const std::size_t comma = rows.find(',');
        config.only.insert(std::string(rows.substr(0, comma)));
        rows = comma == std::string_view::npos ? "" : rows.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr,
                   "usage: bench_cold_walk [--quick] [--runs K] "
                   "[--only cold,warm,share,replace-share,replace-share-far,replace-cold]\n");
      return 2;
    }
  }
  const std::string self = Self();
  mainProcess = getpid();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RemoveWorkAndDie);
  // The rows on the share and the replace rows, after the local search rows.
  const auto lastRows = [&] {
    const Share share = ShareFromEnvironment();
    if (config.Wants("share")) ShareRow(self, config, share);
    if (config.Wants("replace-share")) ReplaceShareRow(self, config, share, false);
    if (config.Wants("replace-share-far")) ReplaceShareRow(self, config, share, true);
    if (config.Wants("replace-cold")) ReplaceColdRow(self, config);
  };
  if (!config.Wants("cold") && !config.Wants("warm")) {
    lastRows();
    return allAgreed ? 0 : 1;
  }
  std::string coldSkipped;
  if (config.Wants("cold")) {
    coldSkipped = config.quick ? "--quick leaves the page cache alone" : DropRefused();
  }
  const bool cold = config.Wants("cold") && coldSkipped.empty();
  const std::string skipped = "search, cold cache: skipped (" + coldSkipped + ")";
  if (!cold && !config.Wants("warm")) {
    std::printf("%s\n", skipped.c_str());
    lastRows();
    return allAgreed ? 0 : 1;
  }

  const std::string work = bench::MakeTempFolder("bench_cold_walk");
  if (work.find("/.") != std::string::npos) {
    std::fprintf(stderr, "bench_cold_walk: %s is inside a hidden folder\n", work.c_str());
    return 2;
  }
  std::snprintf(workFolder, sizeof workFolder, "%s", work.c_str());
  const Clock::time_point start = Clock::now();

  std::printf(
      "search on a cold and a warm cache (%s size): median of %d runs, min - max; each side a "
      "process of its own\n",
      config.quick ? "quick" : "full", config.runs);
  Line("side", "count", "median", "min - max");
  bench::TreeOptions options;
  options.files = config.treeFiles;
  const bench::Tree made = bench::MakeTree(work, options);
  std::vector<Tree> trees;
  trees.push_back({"generated tree, " + Grouped(made.files) + " files in " + Grouped(made.folders) +
                       " folders (" + Grouped(made.hiddenFolders) + " hidden .git), " +
                       Grouped(made.htmlFiles) + " .html to list",
                   work, "html", made.htmlFiles});
  struct stat usr;
  if (!config.quick && stat("/usr", &usr) == 0 && S_ISDIR(usr.st_mode)) {
    trees.push_back({"/usr, *.h", "/usr", "h", -1});
  }

  if (!coldSkipped.empty()) std::printf("%s\n", skipped.c_str());
  if (cold) {
    struct statfs fs;
    if (statfs(work.c_str(), &fs) == 0 && fs.f_type == 0x01021994) {
      Note("note: " + work + " is on tmpfs, which no drop makes cold");
    }
    for (const Tree& tree : trees) Row(self, tree, config, true);
  }
  if (config.Wants("warm")) {
    for (const Tree& tree : trees) Row(self, tree, config, false);
  }

  Run({"rm", "-rf", work}, false, 3600);
  lastRows();
  std::printf(
      "%s in %.0f s\n",
      allAgreed ? "every side ran and every count agreed" : "SOME SIDE FAILED OR A COUNT DISAGREED",
      Seconds(start));
  return allAgreed ? 0 : 1;
}
