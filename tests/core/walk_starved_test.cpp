// The walk under a real limit on open files, set in a child process: it lists every file, or it
// stops with an error that says why. A shorter list without a word would send a batch over part
// of the tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/walk.h"
#include "core/walk_limits.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace tramsel {
namespace {

using test_support::MakeFile;
using test_support::MakeFolder;
using test_support::TasksOfThisUser;
using test_support::TempDir;

// 1,601 listed files in 400 folders: wide folders beside chains six deep, so that many folders
// wait with their parents' handles while others are read.
std::vector<std::string> MakeTree(const std::string& root) {
  std::vector<std::string> folders{root};
  for (int i = 0; i < 399; ++i) {
    const std::string& parent = i % 7 < 5 ? folders[folders.size() - 1 - (i % 5)] : folders[i / 7];
    folders.push_back(parent + "d" + std::to_string(i) + "/");
    MakeFolder(folders.back());
  }
  int made = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (int j = 0; j < 4; ++j) MakeFile(folders[i] + "f" + std::to_string(made++) + ".html");
    MakeFile(folders[i] + "other" + std::to_string(i) + ".txt");
  }
  MakeFile(root + "last.html");
  return folders;
}

// Runs the walk in a child whose limit on open files is `limit`, with only 0, 1, 2 and the
// pipe for its answer open (so `limit - 4` are the walk's). Returns the child's answer: "list"
// and the paths, or "error" and the message.
struct Answer {
  bool listed = false;
  std::vector<std::string> paths;
  std::string error;
};

// threadsLeft, where not negative, also limits the threads the walk may start: RLIMIT_NPROC
// is set that far above the tasks this user has now (so, with other programs of the user
// starting and ending, some workers start or none).
Answer WalkInChild(const std::string& root, rlim_t limit, const WalkLimits& limits,
                   int threadsLeft = -1) {
  int fds[2];
  if (pipe(fds) != 0) return {false, {}, "pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(fds[1], 3) < 0) _exit(2);
    close_range(4, ~0U, 0);
    // A sanitizer that checks an object's type opens a pipe the first time it meets the type:
    // met once here, under the limit it needs no descriptor.
    CollectFiles(root, "html", [](std::string&&) {}, {.workersAfter = {}});
    try {
      throw Error("warm");
    } catch (const std::exception& e) {
      if (e.what()[0] == '\0') _exit(6);
    }
    rlimit low{};
    getrlimit(RLIMIT_NOFILE, &low);
    low.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(3);
    if (threadsLeft >= 0) {
      rlimit tasks{};
      getrlimit(RLIMIT_NPROC, &tasks);
      tasks.rlim_cur = std::min(tasks.rlim_max, TasksOfThisUser() + threadsLeft);
      if (setrlimit(RLIMIT_NPROC, &tasks) != 0) _exit(5);
    }
    std::string out;
    try {
      std::string list;
      CollectFiles(
          root, "html",
          [&](std::string&& path) {
            list += path;
            list += '\n';
          },
          limits);
      out = "list\n" + list;
    } catch (const std::exception& e) {
      out = std::string("error\n") + e.what();
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(3, out.data() + done, out.size() - done);
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Answer answer;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer.error = "child ended with status " + std::to_string(status);
    return answer;
  }
  const std::size_t head = text.find('\n');
  if (text.compare(0, head, "list") == 0) {
    answer.listed = true;
    for (std::size_t at = head + 1; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      answer.paths.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  } else {
    answer.error = text.substr(head + 1);
  }
  return answer;
}

struct LimitsRow {
  const char* name;
  WalkLimits limits;
};

constexpr std::chrono::microseconds kAtOnce{0};

// Each descriptor limit under each shape of the read-ahead. With three descriptors of its own
// (the start folder, a folder and its parent opened again) the walk must list everything;
// below that it may only fail, and say why.
TEST(WalkStarvedTest, UnderAnyDescriptorLimitListsEveryFileOrSaysWhy) {
  TempDir temp;
  const std::string root = temp.Folder();
  MakeTree(root);
  Answer full = WalkInChild(root, 1024, {.threads = 0});
  ASSERT_TRUE(full.listed) << full.error;
  ASSERT_EQ(full.paths.size(), 1601u);

  const LimitsRow rows[] = {
      {"default", {}},
      {"workers from the start", {.workersAfter = kAtOnce}},
      {"no workers", {.threads = 0}},
      {"many workers, far ahead, every folder cut short",
       {.threads = 32, .workersAfter = kAtOnce, .folders = 100000, .folderBytes = 1}},
  };
  for (const LimitsRow& row : rows) {
    for (rlim_t limit : {5, 6, 7, 8, 9, 10, 12, 16, 24, 64}) {
      SCOPED_TRACE(std::string(row.name) + ", limit " + std::to_string(limit));
      const Answer answer = WalkInChild(root, limit, row.limits);
      if (answer.listed) {
        EXPECT_EQ(answer.paths.size(), full.paths.size()) << "listed in silence";
        EXPECT_TRUE(answer.paths == full.paths) << "listed in another order";
      } else {
        EXPECT_LT(limit, 7u) << answer.error;
        EXPECT_NE(answer.error.find("Die Suche wird abgebrochen: Ordner " + root),
                  std::string::npos)
            << answer.error;
        EXPECT_NE(answer.error.find("zu viele offene Dateien"), std::string::npos) << answer.error;
      }
    }
  }
}

// Few threads and few descriptors at once: workers that could not start leave their folders to
// the calling thread, and the list is the same.
TEST(WalkStarvedTest, UnderAThreadLimitTooTheListIsComplete) {
  if (geteuid() == 0) GTEST_SKIP() << "root is not held to RLIMIT_NPROC";
  TempDir temp;
  const std::string root = temp.Folder();
  MakeTree(root);
  const Answer full = WalkInChild(root, 1024, {.threads = 0});
  ASSERT_TRUE(full.listed) << full.error;
  for (int threadsLeft : {0, 1, 3}) {
    for (rlim_t limit : {7, 12, 64}) {
      SCOPED_TRACE(std::to_string(threadsLeft) + " threads, limit " + std::to_string(limit));
      const Answer answer = WalkInChild(
          root, limit, {.threads = 32, .workersAfter = kAtOnce, .folderBytes = 1}, threadsLeft);
      ASSERT_TRUE(answer.listed) << answer.error;
      EXPECT_TRUE(answer.paths == full.paths) << answer.paths.size() << " listed";
    }
  }
}

// Not even the start folder can be opened: that is no empty tree.
TEST(WalkStarvedTest, StartFolderWithoutADescriptorIsAnError) {
  TempDir temp;
  const std::string root = temp.Folder();
  MakeFile(root + "a.html");
  const Answer answer = WalkInChild(root, 4, {});
  ASSERT_FALSE(answer.listed) << answer.paths.size() << " listed";
  EXPECT_EQ(answer.error, "Die Suche wird abgebrochen: Ordner " + root +
                              " kann nicht geöffnet werden, zu viele offene Dateien");
}

}  // namespace
}  // namespace tramsel
