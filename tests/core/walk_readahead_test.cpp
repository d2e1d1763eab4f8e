// The walk with folders read ahead on worker threads: the list must be exactly the one the
// single-threaded walk gives, whatever the bounds, and the workers must not outlive the walk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/extension.h"
#include "core/walk.h"
#include "core/walk_limits.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace tramsel {
namespace {

using test_support::MakeFile;
using test_support::MakeFolder;
using test_support::OpenDescriptors;
using test_support::TempDir;

// The single-threaded walk that defines the list: the folder read by its path with readdir,
// its passing files in that order, then each subfolder completely, depth first.
void ReferenceWalk(const std::string& folder, std::string_view typed, std::vector<std::string>& out,
                   std::vector<std::string>* folders = nullptr) {
  if (folder.size() >= PATH_MAX) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  if (folders) folders->push_back(folder);
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    unsigned char type = entry->d_type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (name[0] != '.') subfolders.push_back(name);
    } else if (ExtensionMatches(name, typed) &&
               !(type == DT_LNK && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      out.push_back(path);
    }
  }
  closedir(dir);
  for (const std::string& name : subfolders)
    ReferenceWalk(folder + name + "/", typed, out, folders);
}

std::vector<std::string> Reference(const std::string& folder, std::string_view typed) {
  std::vector<std::string> out;
  ReferenceWalk(folder, typed, out);
  return out;
}

std::vector<std::string> Collect(const std::string& folder, std::string_view typed,
                                 const WalkLimits& limits) {
  std::vector<std::string> found;
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  CollectFiles(
      folder, typed,
      [&](std::string&& path) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        found.push_back(std::move(path));
      },
      limits);
  EXPECT_FALSE(elsewhere) << "a file was listed on another thread";
  return found;
}

// Empty when both lists are equal, else where they part: long lists of long paths make
// unreadable failure messages.
std::string Difference(const std::vector<std::string>& got,
                       const std::vector<std::string>& expected) {
  const auto parted = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (parted.first == got.end() && parted.second == expected.end()) return {};
  const std::size_t at = static_cast<std::size_t>(parted.first - got.begin());
  return std::to_string(got.size()) + " listed, " + std::to_string(expected.size()) +
         " expected; from entry " + std::to_string(at) + ": " +
         (parted.first == got.end() ? "(end)" : *parted.first) + " instead of " +
         (parted.second == expected.end() ? "(end)" : *parted.second);
}

struct TreeShape {
  int folders = 400;
  int files = 2000;
  int wideFiles = 1200;  // in one folder: more than one read of the folder's entries
  bool links = true;
};

// A tree of random shape below root: deep chains and wide folders, hidden folders and files,
// folders named like files, names that are not UTF-8, links to files, to folders and to
// nothing. Returns its folders, root first.
std::vector<std::string> MakeRandomTree(const std::string& root, std::uint32_t seed,
                                        const TreeShape& shape) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> folders{root};
  std::vector<std::string> visible{root};
  while (static_cast<int>(folders.size()) < shape.folders) {
    // Often the newest folder, so that chains grow deep.
    const std::string& parent = below(3) == 0 ? folders.back() : folders[below(folders.size())];
    const std::size_t n = folders.size();
    static const char* const kFolderNames[] = {"d", "D", "x.html", "dir\xFF", "sub"};
    std::string path =
        parent + (below(25) == 0 ? ".hidden" : kFolderNames[below(std::size(kFolderNames))]);
    path += std::to_string(n);
    path += '/';
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
    folders.push_back(path);
    if (path.find("/.") == std::string::npos) visible.push_back(path);
  }
  static const char* const kFileNames[] = {"f%.html",    "F%.HTML",  "g%.Html", "f%.htm",
                                           "f%.txt",     ".f%.html", "f%",      "f%.html.bak",
                                           "\xE9%.html", "f%.htmlx"};
  for (int i = 0; i < shape.files; ++i) {
    std::string name = kFileNames[below(std::size(kFileNames))];
    name.replace(name.find('%'), 1, std::to_string(i));
    MakeFile(folders[below(folders.size())] + name);
  }
  const std::string& wide = visible[below(visible.size())];
  for (int i = 0; i < shape.wideFiles; ++i) {
    MakeFile(wide + "wide-file-number-" + std::to_string(i) + (i % 3 ? ".html" : ".txt"));
  }
  for (int i = 0; shape.links && i < shape.folders / 10; ++i) {
    const std::string& at = folders[below(folders.size())];
    const std::string target = below(2)   ? visible[below(visible.size())]
                               : below(2) ? std::string("../nowhere")
                                          : folders[below(folders.size())] + "no-such-file";
    const std::string link = at + "link" + std::to_string(i) + ".html";
    if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
  }
  return folders;
}

// Takes from some folders the permission to read them (not listed), to search them
// (subfolders and link targets cannot be reached), or both.
void MakeSomeUnreadable(const std::vector<std::string>& folders, std::uint32_t seed) {
  std::mt19937 random(seed);
  static const mode_t kModes[] = {0, 0300, 0600, 0500};
  std::map<std::string, mode_t> chosen;
  for (std::size_t i = 0; i < folders.size() / 15; ++i) {
    chosen[folders[1 + random() % (folders.size() - 1)]] = kModes[random() % std::size(kModes)];
  }
  // Deepest first: a folder below one that cannot be searched cannot be changed any more.
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    ASSERT_EQ(chmod(it->first.c_str(), it->second), 0) << it->first;
  }
}

// The bounds that reach the walk's rare paths as well as the default.
struct LimitsRow {
  const char* name;
  WalkLimits limits;
};

constexpr std::chrono::microseconds kAtOnce{0};

const LimitsRow kLimits[] = {
    {"default", {}},
    {"workers from the start", {.workersAfter = kAtOnce}},
    {"no workers", {.threads = 0}},
    {"one worker, one folder ahead", {.threads = 1, .workersAfter = kAtOnce, .folders = 1}},
    {"every read cut short",
     {.threads = 8, .workersAfter = kAtOnce, .folders = 3, .bytes = 1, .folderBytes = 1}},
    {"one kept handle", {.threads = 4, .workersAfter = kAtOnce, .handles = 1}},
    {"many workers far ahead",
     {.threads = 32,
      .workersAfter = kAtOnce,
      .folders = 100000,
      .bytes = std::size_t{1} << 40,
      .handles = 100000}},
};

TEST(WalkReadAheadTest, ListsExactlyWhatTheSingleThreadedWalkLists) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    TempDir temp;
    const std::string root = temp.Folder();
    const std::vector<std::string> folders = MakeRandomTree(root, seed, {});
    for (const bool unreadable : {false, true}) {
      if (unreadable) MakeSomeUnreadable(folders, seed);
      const std::vector<std::string> expected = Reference(root, "html");
      ASSERT_GT(expected.size(), unreadable ? 100u : 1000u);
      for (const LimitsRow& row : kLimits) {
        for (int round = 0; round < 2; ++round) {
          EXPECT_EQ(Difference(Collect(root, "html", row.limits), expected), "")
              << row.name << ", seed " << seed << (unreadable ? ", unreadable folders" : "");
        }
      }
      EXPECT_EQ(Difference(Collect(root, "HTM", {}), Reference(root, "htm")), "")
          << "seed " << seed;
    }
  }
}

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const std::string& entry : part) {
    at = std::find(at, whole.end(), entry);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

bool Under(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return path.starts_with(folder); });
}

// While the files of one folder are listed, folders further on in the list are removed or
// moved out of the tree. What was read ahead before may still be listed, anything else of them
// not; everything else is listed, in order. Without workers nothing of them is listed.
TEST(WalkReadAheadTest, FoldersThatVanishDuringTheWalkContributeAtMostWhatWasReadBefore) {
  for (const std::uint32_t seed : {4u}) {
    for (const LimitsRow& row : kLimits) {
      TempDir temp;
      TempDir away;
      const std::string root = temp.Folder();
      // No links: a link to a vanished folder would turn into a file to list.
      MakeRandomTree(root, seed, {.folders = 150, .files = 1000, .wideFiles = 0, .links = false});
      std::vector<std::string> before;
      std::vector<std::string> order;
      ReferenceWalk(root, "html", before, &order);
      ASSERT_GT(before.size(), 100u);
      const std::size_t at = before.size() / 3;
      const std::string current = before[at - 1].substr(0, before[at - 1].rfind('/') + 1);
      const auto currentAt = std::find(order.begin(), order.end(), current);
      ASSERT_NE(currentAt, order.end());
      // Every third folder after the current one, not below one already chosen.
      std::vector<std::string> vanishing;
      for (auto i = static_cast<std::size_t>(currentAt - order.begin()) + 1; i < order.size();
           i += 3) {
        if (!Under(order[i], vanishing)) vanishing.push_back(order[i]);
      }
      ASSERT_FALSE(vanishing.empty());
      std::vector<std::string> after;
      for (const std::string& path : before) {
        if (!Under(path, vanishing)) after.push_back(path);
      }
      ASSERT_LT(after.size(), before.size());

      std::vector<std::string> found;
      CollectFiles(
          root, "html",
          [&](std::string&& path) {
            found.push_back(std::move(path));
            if (found.size() != at) return;
            for (std::size_t i = 0; i < vanishing.size(); ++i) {
              const std::string folder = vanishing[i].substr(0, vanishing[i].size() - 1);
              if (i % 2) {
                std::filesystem::remove_all(folder);
              } else {
                std::filesystem::rename(folder, away.Folder() + std::to_string(i));
              }
            }
          },
          row.limits);

      const std::string where = std::string(row.name) + ", seed " + std::to_string(seed);
      EXPECT_TRUE(IsSubsequence(found, before)) << where;
      std::set<std::string> listed(found.begin(), found.end());
      for (const std::string& path : after)
        EXPECT_TRUE(listed.count(path)) << where << ": " << path;
      if (row.limits.threads == 0) {
        EXPECT_EQ(Difference(found, after), "") << where;
      }
    }
  }
}

// Folders are opened from their parents' handles without following links. A folder replaced
// by a link to another tree after its parent was read is not entered; a folder replaced after
// it was read keeps giving its own subfolders, not those of the link's target.
TEST(WalkReadAheadTest, FolderReplacedByALinkDuringTheWalkIsNotEntered) {
  for (const LimitsRow& row : kLimits) {
    TempDir temp;
    TempDir outside;
    const std::string root = temp.Folder();
    const std::string trap = outside.Folder();
    for (int i = 0; i < 6; ++i) {
      const std::string folder = root + "s" + std::to_string(i) + "/";
      MakeFolder(folder);
      MakeFile(folder + "k.html");
      MakeFolder(folder + "sub");
      MakeFile(folder + "sub/s.html");
      MakeFolder(trap + "t" + std::to_string(i));
      MakeFile(trap + "t" + std::to_string(i) + "/trap.html");
      MakeFolder(trap + "t" + std::to_string(i) + "/sub");
      MakeFile(trap + "t" + std::to_string(i) + "/sub/trap.html");
    }
    std::vector<std::string> order;
    std::vector<std::string> before;
    ReferenceWalk(root, "html", before, &order);
    ASSERT_EQ(before.size(), 12u);
    // order: root, first folder, its sub, second folder, ...
    const std::string first = order[1];
    const std::vector<std::string> later = {order[5], order[9]};

    std::vector<std::string> found;
    CollectFiles(
        root, "html",
        [&](std::string&& path) {
          if (path == first + "k.html") {
            int n = 0;
            for (const std::string& folder : {first, later[0], later[1]}) {
              const std::string name = folder.substr(0, folder.size() - 1);
              std::filesystem::rename(name, outside.Folder() + "moved" + std::to_string(n));
              ASSERT_EQ(symlink((trap + "t" + std::to_string(n)).c_str(), name.c_str()), 0);
              ++n;
            }
          }
          found.push_back(std::move(path));
        },
        row.limits);

    for (const std::string& path : found) {
      EXPECT_EQ(path.find("trap"), std::string::npos) << row.name << ": " << path;
    }
    // With one kept handle, the first folder's subfolder may be opened only after the first
    // folder went: through its name, a link by then, which is not followed. Its files had left
    // the tree by then.
    const bool reopened = row.limits.handles == 1;
    std::vector<std::string> expected;
    for (const std::string& path : before) {
      if (!path.starts_with(later[0]) && !path.starts_with(later[1]) &&
          !(reopened && path.starts_with(first + "sub/")))
        expected.push_back(path);
    }
    EXPECT_TRUE(IsSubsequence(expected, found)) << row.name;
    EXPECT_TRUE(IsSubsequence(found, before)) << row.name;
    if (row.limits.threads == 0) {
      EXPECT_EQ(Difference(found, expected), "") << row.name;
    }
  }
}

std::set<std::string> Threads() {
  std::set<std::string> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tasks.insert(entry.path().filename().string());
  }
  return tasks;
}

// A finished thread leaves /proc a moment after join has returned.
bool ThreadsSettleTo(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Threads().size() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The list refusing a line ends the walk at that line; no worker and no handle outlive it.
TEST(WalkReadAheadTest, ExceptionFromTheListEndsTheWalkWithNoThreadLeft) {
  TempDir temp;
  const std::string root = temp.Folder();
  MakeRandomTree(root, 7, {.folders = 300, .files = 2000, .wideFiles = 1000});
  const std::vector<std::string> expected = Reference(root, "html");
  ASSERT_GT(expected.size(), 500u);
  const std::size_t threadsBefore = Threads().size();
  const std::size_t descriptorsBefore = OpenDescriptors();
  for (const LimitsRow& row : kLimits) {
    for (const std::size_t stopAt : {std::size_t{1}, expected.size() / 2, expected.size()}) {
      std::vector<std::string> found;
      std::size_t mostThreads = 0;
      EXPECT_THROW(CollectFiles(
                       root, "html",
                       [&](std::string&& path) {
                         mostThreads = std::max(mostThreads, Threads().size());
                         found.push_back(std::move(path));
                         if (found.size() == stopAt) throw std::length_error("list full");
                       },
                       row.limits),
                   std::length_error)
          << row.name;
      EXPECT_EQ(
          Difference(found, std::vector<std::string>(expected.begin(), expected.begin() + stopAt)),
          "")
          << row.name << ", stopped at " << stopAt;
      EXPECT_TRUE(ThreadsSettleTo(threadsBefore)) << row.name << ", stopped at " << stopAt;
      EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << row.name << ", stopped at " << stopAt;
      if (row.limits.threads > 0 && row.limits.workersAfter == kAtOnce && stopAt > 1) {
        EXPECT_GT(mostThreads, threadsBefore) << row.name << ": the workers never ran";
      }
    }
  }
}

std::uint64_t BlockedSignals(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Signals sent to the process (Ctrl-C, a logout, a terminal's resize) must reach the thread
// that runs the window, so every worker blocks them; the caller's own mask stays as it was.
TEST(WalkReadAheadTest, WorkersBlockSignalsSentToTheProcess) {
  TempDir temp;
  const std::string root = temp.Folder();
  MakeRandomTree(root, 8, {.folders = 100, .files = 500, .wideFiles = 0});
  const std::string self = std::to_string(gettid());
  const std::uint64_t callerBefore = BlockedSignals(self);
  std::uint64_t wanted = 0;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE,
                     SIGWINCH, SIGTSTP, SIGCONT, SIGURG, SIGIO, SIGXFSZ, SIGPROF}) {
    wanted |= std::uint64_t{1} << (signal - 1);
  }
  std::set<std::string> workers;
  CollectFiles(root, "html",
               [&](std::string&&) {
                 for (const std::string& task : Threads()) {
                   if (task == self) continue;
                   workers.insert(task);
                   EXPECT_EQ(BlockedSignals(task) & wanted, wanted) << "thread " << task;
                 }
               },
               {.workersAfter = kAtOnce});
  EXPECT_FALSE(workers.empty()) << "no worker ran";
  EXPECT_EQ(BlockedSignals(self), callerBefore);
}

// Where no thread can be started (a limit on processes, a container's pids limit), the
// calling thread reads every folder itself.
TEST(WalkReadAheadTest, ListsEverythingWhenNoWorkerCanBeStarted) {
  if (geteuid() == 0) GTEST_SKIP() << "root is not held to RLIMIT_NPROC";
  TempDir temp;
  const std::string root = temp.Folder();
  MakeRandomTree(root, 9, {.folders = 100, .files = 500, .wideFiles = 0});
  const std::vector<std::string> expected = Reference(root, "html");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NPROC, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
  std::vector<std::string> found;
  std::size_t mostThreads = 0;
  CollectFiles(root, "html",
               [&](std::string&& path) {
                 mostThreads = std::max(mostThreads, Threads().size());
                 found.push_back(std::move(path));
               },
               {.workersAfter = kAtOnce});
  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &saved), 0);
  EXPECT_EQ(mostThreads, 1u);
  EXPECT_EQ(Difference(found, expected), "");
}

// Subfolders that wait while a deep chain beside them is read keep their parents' handles
// open; with few descriptors allowed, the walk closes the oldest and opens them again later.
TEST(WalkReadAheadTest, DeepTreeWithWaitingSiblingsUnderALowDescriptorLimit) {
  TempDir temp;
  const std::string root = temp.Folder();
  std::string folder = root;
  for (int level = 0; level < 300; ++level) {
    MakeFile(folder + "f.html");
    MakeFolder(folder + "y");
    MakeFile(folder + "y/leaf.html");
    MakeFolder(folder + "x");
    folder += "x/";
  }
  const std::vector<std::string> expected = Reference(root, "html");
  ASSERT_EQ(expected.size(), 600u);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 40);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::vector<std::string>> results;
  for (const LimitsRow& row : kLimits) {
    if (row.limits.handles != 0) continue;  // the budget comes from the limit
    results.push_back(Collect(root, "html", row.limits));
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const auto& result : results) EXPECT_EQ(Difference(result, expected), "");
}

}  // namespace
}  // namespace tramsel
