// Times CollectFiles beside GNU find on a generated tree of the same shape every run.
//
//   bench_walk [--quick] [--files N] [--runs K]
//
// The tree (below $TMPDIR) holds N files (default 100,000) in N/20 folders; a tenth of the
// files end in ".html" in mixed case, and some folders hold a hidden ".git" folder with files
// of their own, which neither tool may count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "walk.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_walk: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

struct Tree {
  std::string root;  // without the trailing '/'
  long htmlFiles = 0;
  long files = 0;
  long folders = 0;
  long hiddenFolders = 0;
};

// Fixed seed and plain modulo (not std::uniform_int_distribution, whose results differ between
// standard libraries), so every machine builds the same tree.
Tree MakeTree(long fileCount) {
  std::mt19937 random(20240531);
  auto below = [&](std::uint32_t n) { return random() % n; };

  Tree tree;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_walk.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  tree.root = pattern;

  struct Folder {
    std::string path;
    bool hidden;
    bool hasGit;
  };
  std::vector<Folder> folders{{tree.root, false, false}};
  const long folderCount = std::max(1L, fileCount / 20);
  while (static_cast<long>(folders.size()) < folderCount) {
    const std::size_t parent = below(static_cast<std::uint32_t>(folders.size()));
    if (folders[parent].hidden) continue;
    const bool git = !folders[parent].hasGit && below(100) < 3;
    std::string path = folders[parent].path + "/";
    path += git ? std::string(".git") : "dir" + std::to_string(folders.size());
    if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
    if (git) folders[parent].hasGit = true;
    folders.push_back({std::move(path), git, false});
  }

  static const char* const kHtml[] = {"html", "HTML", "Html", "hTmL"};
  static const char* const kOther[] = {"txt", "htm", "css", "js", "png", "htmlx", "md"};
  for (long i = 0; i < fileCount; ++i) {
    const Folder& folder = folders[below(static_cast<std::uint32_t>(folders.size()))];
    const bool html = below(10) == 0;
    const std::string path = folder.path + "/file" + std::to_string(i) + "." +
                             (html ? kHtml[below(4)] : kOther[below(7)]);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("create " + path);
    close(fd);
    if (html && !folder.hidden) ++tree.htmlFiles;
  }
  tree.files = fileCount;
  tree.folders = static_cast<long>(folders.size());
  tree.hiddenFolders = std::count_if(folders.begin(), folders.end(),
                                     [](const Folder& folder) { return folder.hidden; });
  return tree;
}

// Runs a tool with its output read through a pipe; returns the number of lines it printed.
long RunCountingLines(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Fail(args[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  long lines = 0;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    lines += std::count(buffer, buffer + n, '\n');
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_walk: %s failed\n", args[0].c_str());
    std::exit(2);
  }
  return lines;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  long fileCount = 100000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      fileCount = 2000;
      runs = 3;
    } else if (arg == "--files" && i + 1 < argc) {
      fileCount = std::atol(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_walk [--quick] [--files N] [--runs K]\n");
      return 2;
    }
  }
  if (fileCount < 1) fileCount = 1;

  const Clock::time_point made = Clock::now();
  const Tree tree = MakeTree(fileCount);
  std::printf("tree: %ld files in %ld folders (%ld hidden), %ld visible .html, built in %.2f s\n",
              tree.files, tree.folders, tree.hiddenFolders, tree.htmlFiles, Seconds(made));
  if (tree.root.find("/.") != std::string::npos) {
    std::fprintf(stderr, "bench_walk: %s is inside a hidden folder; find would skip it all\n",
                 tree.root.c_str());
  }

  const std::string folder = tree.root + "/";
  auto walk = [&] {
    long count = 0;
    tramsel::CollectFiles(folder, "html", [&](std::string&&) { ++count; });
    return count;
  };
  auto find = [&] {
    return RunCountingLines({"find", tree.root, "-iname", "*.html", "-not", "-path", "*/.*"});
  };

  // One untimed run each warms the caches; the timed runs alternate.
  long walkCount = walk();
  long findCount = find();
  std::vector<double> walkTimes, findTimes;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    walkCount = walk();
    walkTimes.push_back(Seconds(start));
    start = Clock::now();
    findCount = find();
    findTimes.push_back(Seconds(start));
  }

  const double walkMedian = Median(walkTimes);
  const double findMedian = Median(findTimes);
  std::printf("CollectFiles: %ld files, median %.2f ms of %d runs\n", walkCount, walkMedian * 1e3,
              runs);
  std::printf("find:         %ld files, median %.2f ms of %d runs\n", findCount, findMedian * 1e3,
              runs);
  std::printf("CollectFiles takes %.2f of find's time (find / CollectFiles = %.2f)\n",
              walkMedian / findMedian, findMedian / walkMedian);

  RunCountingLines({"rm", "-rf", tree.root});
  const bool agree = walkCount == findCount && walkCount == tree.htmlFiles;
  if (!agree) std::fprintf(stderr, "bench_walk: the counts differ\n");
  return agree ? 0 : 1;
}
