// Times CollectFiles beside GNU find on a generated tree of the same shape every run.
//
//   bench_walk [--quick] [--files N] [--runs K]
//
// The tree (below $TMPDIR) holds N files (default 100,000) in N/20 folders; a tenth of the
// files end in ".html" in mixed case, and some folders hold a hidden ".git" folder with files
// of their own, which neither tool may count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "walk.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Fail;
using bench::Seconds;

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
  const std::string root = bench::MakeTempFolder("bench_walk");
  bench::TreeOptions options;
  options.files = fileCount;
  const bench::Tree tree = bench::MakeTree(root, options);
  std::printf("tree: %ld files in %ld folders (%ld hidden), %ld visible .html, built in %.2f s\n",
              tree.files, tree.folders, tree.hiddenFolders, tree.htmlFiles, Seconds(made));
  if (root.find("/.") != std::string::npos) {
    std::fprintf(stderr, "bench_walk: %s is inside a hidden folder; find would skip it all\n",
                 root.c_str());
  }

  const std::string folder = root + "/";
  auto walk = [&] {
    long count = 0;
    tramsel::CollectFiles(folder, "html", [&](std::string&&) { ++count; });
    return count;
  };
  auto find = [&] {
    return RunCountingLines({"find", root, "-iname", "*.html", "-not", "-path", "*/.*"});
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

  RunCountingLines({"rm", "-rf", root});
  const bool agree = walkCount == findCount && walkCount == tree.htmlFiles;
  if (!agree) std::fprintf(stderr, "bench_walk: the counts differ\n");
  return agree ? 0 : 1;
}
