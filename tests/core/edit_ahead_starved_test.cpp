// The worker that prepares files ahead under a low descriptor limit: it prepares fewer ahead, so
// that the descriptors it holds never make the batch fail at a file that is fine.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/edit_ahead.h"
#include "core/syncer.h"
#include "gtest/gtest.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/descriptors.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::ExitCodeInChild;
using test_support::OpenDescriptors;
using test_support::ReadFile;
using test_support::TasksOfThisUser;
using test_support::TempDir;
using test_support::WriteFile;

// 0 where the batch over paths, run under limit, replaced every file; 1 where it threw, 2 where
// a file is not as replaced.
int BatchUnder(rlim_t limit, const std::string& root, const std::vector<std::string>& paths) {
  return ExitCodeInChild([&] {
    const struct rlimit low { limit, limit };
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 3;
    try {
      const StartFolder start(root);
      EditAhead ahead(start, *Edits("alt", "neu"), 0);
      std::size_t handed = 0;
      for (std::size_t done = 0; done < paths.size(); ++done) {
        for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
        PreparedEdit edit = ahead.Take();
        ahead.Saved(SaveEdit(start, edit));
      }
    } catch (const std::exception&) {
      return 1;
    }
    for (const std::string& path : paths)
      if (ReadFile(path) != "neu\r\n") return 2;
    return 0;
  });
}

TEST(EditAheadStarvedTest, UnderALowDescriptorLimitEveryFileIsReplaced) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) paths.push_back(dir / ("f" + std::to_string(i) + ".txt"));
  for (const rlim_t limit :
       {rlim_t{20}, rlim_t{24}, rlim_t{40}, rlim_t{80}, rlim_t{128}, rlim_t{256}}) {
    SCOPED_TRACE(limit);
    for (const std::string& path : paths) WriteFile(path, "alt\n");
    EXPECT_EQ(BatchUnder(limit, dir.Folder(), paths), 0);
  }
}

// The batch over paths, run under a soft and a hard limit, stopping at the file at stop (gone
// before the batch): 0 where every file before it and none after was replaced and every
// descriptor of the batch was closed afterwards; 1 where it stopped elsewhere, 2 where a file is
// not as it should be, 4 where descriptors stayed open.
int StoppedBatchUnder(rlim_t soft, rlim_t hard, const std::string& root,
                      const std::vector<std::string>& paths, std::size_t stop) {
  return ExitCodeInChild([&] {
    const struct rlimit low { soft, hard };
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 3;
    // The files done before the batch stopped.
    const auto batch = [&](const std::vector<std::string>& list) {
      std::size_t done = 0;
      const StartFolder start(root);
      EditAhead ahead(start, *Edits("alt", "neu"), 0);
      std::size_t handed = 0;
      try {
        for (; done < list.size(); ++done) {
          for (; handed < list.size() && ahead.WantsMore(); ++handed) ahead.Add(list[handed]);
          PreparedEdit edit = ahead.Take();
          ahead.Saved(SaveEdit(start, edit));
        }
      } catch (const std::exception&) {
      }
      return done;
    };
    // Once before counting: what the program opens once and keeps (a sanitizer's pipe) is
    // opened by then.
    if (batch({paths[stop]}) != 0) return 1;
    const std::size_t before = OpenDescriptors();
    if (batch(paths) != stop) return 1;
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (i != stop && ReadFile(paths[i]) != (i < stop ? "neu\r\n" : "alt\n")) return 2;
    // The closing thread may still hold some of the replaced files a moment.
    for (int i = 0; i < 200 && OpenDescriptors() > before; ++i) usleep(50 * 1000);
    return OpenDescriptors() > before ? 4 : 0;
  });
}

// A soft limit below the hard one may be raised for the files ahead; the batch still replaces
// every file up to the one that fails and leaves no descriptor open, whatever the limits.
TEST(EditAheadStarvedTest, AStoppedBatchUnderAnyLimitsLeavesNoDescriptorOpen) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(dir / ("g" + std::to_string(i) + ".txt"));
  struct Limits {
    rlim_t soft, hard;
  };
  struct rlimit allowed;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &allowed), 0);
  for (const Limits limits :
       {Limits{20, 20}, Limits{40, 40}, Limits{64, 64}, Limits{20, 4096}, Limits{80, 4096},
        Limits{1024, 1024}, Limits{1024, 4096}, Limits{4096, 4096}}) {
    for (const std::size_t stop : {std::size_t{0}, std::size_t{7}, paths.size() - 1}) {
      if (limits.hard > allowed.rlim_max) continue;
      SCOPED_TRACE(testing::Message() << limits.soft << "/" << limits.hard << " stop " << stop);
      for (const std::string& path : paths) WriteFile(path, "alt\n");
      ASSERT_EQ(unlink(paths[stop].c_str()), 0);
      EXPECT_EQ(StoppedBatchUnder(limits.soft, limits.hard, dir.Folder(), paths, stop), 0);
    }
  }
}

// Under a thread limit that leaves a few threads beside the batch's own, a big file (whose new
// content is written by a thread of its own) is still replaced after a batch has replaced
// files: the closing threads must not take every thread left.
TEST(EditAheadStarvedTest, ABigFileIsReplacedWithFewThreadsLeft) {
  if (geteuid() == 0) GTEST_SKIP() << "root is not held to RLIMIT_NPROC";
  TempDir dir;
  const std::string small = dir / "small.txt";
  const std::string big = dir / "big.txt";
  WriteFile(small, "alt\n");
  WriteFile(big, std::string(9 << 20, 'a') + "alt\n");
  const int code = ExitCodeInChild([&] {
    // The syncing threads are there before the limit, as they are after a first batch.
    Syncer::Instance();
    struct rlimit tasks;
    getrlimit(RLIMIT_NPROC, &tasks);
    // The worker and the reader ahead, and three more.
    tasks.rlim_cur = std::min(tasks.rlim_max, TasksOfThisUser() + 2 + 3);
    if (setrlimit(RLIMIT_NPROC, &tasks) != 0) return 5;
    const StartFolder start(dir.Folder());
    for (const std::string& path : {small, big}) {
      try {
        EditAhead ahead(start, *Edits("alt", "neu"), 0);
        ahead.Add(path);
        PreparedEdit edit = ahead.Take();
        ahead.Saved(SaveEdit(start, edit));
      } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return path == small ? 3 : 1;
      }
    }
    return ReadFile(big) == std::string(9 << 20, 'a') + "neu\r\n" ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: the big file's save failed";
}

}  // namespace
}  // namespace tramsel
