// Both batches on a network share, one right after the other over the same tree: what the
// first one wrote, or a tree made again under the same names, must not look changed by
// another program to the next. Runs where the temporary folder is on the share named by
// TRAMSEL_SHARE_MOUNT (scripts/fs-matrix sets it up with sshfs).
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

class ShareBatchTest : public AppTest {
 protected:
  void SetUp() override {
    const char* mount = getenv("TRAMSEL_SHARE_MOUNT");
    if (!mount) GTEST_SKIP() << "no share (TRAMSEL_SHARE_MOUNT)";
    if (root_.compare(0, std::strlen(mount), mount) != 0)
      GTEST_SKIP() << "TMPDIR is not on the share " << mount;
    AppTest::SetUp();
  }

  void Replace(const QString& search, const QString& replacement) {
    form_->Edit5->setText(search);
    form_->Edit4->setText(replacement);
    form_->CheckBox2->setChecked(true);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
  }
  void Rename(const QString& extension) {
    form_->Edit2->setText(extension);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }

  // 12 folders of 15 files each, every one holding text.
  std::vector<std::string> MakeTree(const std::string& extension, const std::string& text) {
    std::vector<std::string> paths;
    for (int folder = 0; folder < 12; ++folder) {
      for (int file = 0; file < 15; ++file) {
        paths.push_back(root_ + "/t/d" + std::to_string(folder) + "/f" + std::to_string(file) +
                        "." + extension);
        WriteFile(paths.back(), text);
      }
    }
    return paths;
  }

  // Names in the tree that the batches' own files could leave behind.
  std::vector<std::string> Litter() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/t")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tramsel-") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(ShareBatchTest, BatchesRightAfterEachOtherAreNotRefused) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A tree made again under the same names, then rewritten twice at once.
    std::filesystem::remove_all(root_ + "/t");
    std::vector<std::string> paths = MakeTree("html", "alt\n");
    Search(root_ + "/t", "html");
    ASSERT_EQ(Count(), "180");
    Replace("alt", "neu");
    Search(root_ + "/t", "html");
    Replace("neu", "alt alt");
    Search(root_ + "/t", "html");
    Replace("alt", "x");
    EXPECT_EQ(errors_, std::vector<QString>{});
    errors_.clear();
    for (const std::string& path : paths) ASSERT_EQ(ReadFile(path), "x x\r\n") << path;

    // Renamed and renamed back, and the renamed files rewritten at once.
    Search(root_ + "/t", "html");
    Rename("htm");
    Search(root_ + "/t", "htm");
    Replace("x", "y");
    Search(root_ + "/t", "htm");
    Rename("html");
    EXPECT_EQ(errors_, std::vector<QString>{});
    EXPECT_TRUE(ListLines().empty());
    errors_.clear();
    for (const std::string& path : paths) ASSERT_EQ(ReadFile(path), "y y\r\n") << path;
    EXPECT_EQ(Litter(), std::vector<std::string>{});
  }
}

// A batch that stops at a file far down the list (its replacement would never end) while the
// files after it have their new files made ahead (the big file before it gives them the time):
// the files before it are rewritten, it and every file after it keep their bytes and times, the
// counters and the list show where it stopped, and none of the new files made ahead is left.
TEST_F(ShareBatchTest, AStopAtOneFileLeavesTheFilesAfterItAsTheyWereAndNoNewFile) {
  MakeTree("html", "xab\n");
  Search(root_ + "/t", "html");
  const std::vector<std::string> listed = ListLines();
  ASSERT_EQ(listed.size(), 180u);
  const std::size_t failing = 100;
  WriteFile(listed[failing], "aab\n");
  std::string big;
  for (int line = 0; line < 1'000'000; ++line) big += "xab\n";
  WriteFile(listed[failing - 1], big);
  std::vector<struct stat> before(listed.size());
  for (std::size_t i = failing; i < listed.size(); ++i)
    ASSERT_EQ(stat(listed[i].c_str(), &before[i]), 0);

  Replace("ab", "bbaa");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Die Ersetzung")) << errors_[0].toStdString();
  EXPECT_EQ(ListLines(), std::vector<std::string>(listed.begin() + failing, listed.end()));
  EXPECT_EQ(Count(), QString::number(listed.size() - failing));
  EXPECT_EQ(form_->ErsLabel->text(), QString::number(failing - 1 + 1'000'000));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i < failing) {
      const std::string text = ReadFile(listed[i]);
      if (i + 1 == failing) {
        ASSERT_EQ(text.size(), 7'000'000u);
        ASSERT_EQ(text.find_first_not_of("xba\r\n"), std::string::npos);
      } else {
        ASSERT_EQ(text, "xbbaa\r\n") << listed[i];
      }
      continue;
    }
    ASSERT_EQ(ReadFile(listed[i]), i == failing ? "aab\n" : "xab\n") << listed[i];
    struct stat now;
    ASSERT_EQ(stat(listed[i].c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << listed[i];
    EXPECT_EQ(now.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << listed[i];
    EXPECT_EQ(now.st_mode, before[i].st_mode) << listed[i];
  }
  EXPECT_EQ(Litter(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tramsel::app::testing
