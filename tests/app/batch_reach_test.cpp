// Both batches write only where the search looked: a folder swapped for a link after the search
// leads nowhere, and a link planted in the tree reaches no device.
#include <sys/stat.h>
#include <unistd.h>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

class BatchReachTest : public AppTest {
 protected:
  // root/web/a.html in the tree; root-other/a.html beside it, out of the search's reach.
  void SetUp() override {
    AppTest::SetUp();
    WriteFile(root_ + "/tree/web/a.html", "alt\n");
    WriteFile(root_ + "/other/a.html", "alt\n");
    Search(root_ + "/tree", QStringLiteral("html"));
    ASSERT_EQ(ListLines(), std::vector<std::string>{root_ + "/tree/web/a.html"});
    ASSERT_EQ(rename((root_ + "/tree/web").c_str(), (root_ + "/tree/moved").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/other").c_str(), (root_ + "/tree/web").c_str()), 0);
  }
};

TEST_F(BatchReachTest, ReplaceStopsAtAFolderSwappedForALink) {
  form_->Edit5->setText(QStringLiteral("alt"));
  form_->Edit4->setText(QStringLiteral("neu"));
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], QString::fromStdString("Datei " + root_ +
                                               "/tree/web/a.html kann nicht geöffnet werden."));
  EXPECT_EQ(ReadFile(root_ + "/other/a.html"), "alt\n");
  EXPECT_EQ(ReadFile(root_ + "/tree/moved/a.html"), "alt\n");
}

TEST_F(BatchReachTest, ExtensionChangeLeavesTheOtherTreeAlone) {
  form_->Edit2->setText(QStringLiteral("bak"));
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(ListLines(), std::vector<std::string>{"ERROR: " + root_ + "/tree/web/a.html"});
  EXPECT_EQ(ReadFile(root_ + "/other/a.html"), "alt\n");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/other/a.bak"));
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace tramsel::app::testing
