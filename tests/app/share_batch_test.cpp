// Both batches on a network share, one right after the other over the same tree: what the
// first one wrote, or a tree made again under the same names, must not look changed by
// another program to the next. Runs where the temporary folder is on the share named by
// TRAMSEL_SHARE_MOUNT (scripts/fs-matrix sets it up with sshfs).
#include <dirent.h>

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

}  // namespace
}  // namespace tramsel::app::testing
