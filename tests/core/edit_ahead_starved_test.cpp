// The worker that prepares files ahead under a low descriptor limit: it prepares fewer ahead, so
// that the descriptors it holds never make the batch fail at a file that is fine.
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/edit_ahead.h"
#include "gtest/gtest.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::ExitCodeInChild;
using test_support::ReadFile;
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
  for (const rlim_t limit : {rlim_t{80}, rlim_t{128}, rlim_t{256}}) {
    SCOPED_TRACE(limit);
    for (const std::string& path : paths) WriteFile(path, "alt\n");
    EXPECT_EQ(BatchUnder(limit, dir.Folder(), paths), 0);
  }
}

}  // namespace
}  // namespace tramsel
