// "Dateien suchen" when the program runs out of descriptors: the search stops with an error box
// that says so, and the list keeps what was found before, counted; never a shorter list in
// silence.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app_fixture.h"
#include "core/errors.h"
#include "core/walk_limits.h"

namespace tramsel::app::testing {
namespace {

using SearchStarvedTest = AppTest;

TEST_F(SearchStarvedTest, TheSearchStopsWithAMessageAndKeepsWhatItFound) {
  const std::string t = root_ + "/t";
  WriteFile(t + "/r.html", "");
  WriteFile(t + "/a/a.html", "");
  WriteFile(t + "/a/b/b.html", "");
  WriteFile(t + "/a/b/c/c.html", "");
  // A sanitizer that checks an object's type opens a pipe the first time it meets the type: a
  // search and an error met once here, under the limit it needs no descriptor.
  Search(t, "html");
  ASSERT_EQ(Count(), "4");
  CollectFiles(t + "/", "html", [](std::string&&) {}, {.workersAfter = {}});
  try {
    throw Error("warm");
  } catch (const std::exception& e) {
    ASSERT_STRNE(e.what(), "");
  }

  // Every descriptor below the highest one taken, so that exactly two are left: the start
  // folder's and its subfolder's.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  std::vector<int> fillers;
  for (int fd = -1; fd < highest;) {
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(fillers.back() + 3);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Search(t, "html");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) close(fd);

  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], QString::fromStdString("Die Suche wird abgebrochen: Ordner " + t +
                                               "/a/b/ kann nicht geöffnet werden, zu viele offene "
                                               "Dateien."));
  EXPECT_EQ(ListLines(), (std::vector<std::string>{t + "/r.html", t + "/a/a.html"}));
  EXPECT_EQ(Count(), "2");
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  EXPECT_TRUE(form_->ListBox1->isEnabled());
}

}  // namespace
}  // namespace tramsel::app::testing
