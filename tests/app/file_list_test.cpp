// Keeping the list and its count in step: the right-click removal and the extension change.
#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

class FileListTest : public AppTest {
 protected:
  void Fill(int n) {
    for (int i = 0; i < n; ++i) WriteFile(root_ + "/f" + std::to_string(i) + ".txt", "x");
    Search(root_, "txt");
    form_->show();
  }
  QPoint RowCentre(int row) const {
    return form_->ListBox1->visualRect(form_->ListBox1->model()->index(row, 0)).center();
  }
  void Press(Qt::MouseButton button, QPoint at) {
    QTest::mouseClick(form_->ListBox1->viewport(), button, {}, at);
  }
};

TEST_F(FileListTest, RightClickRemovesTheSelectedLineWhereverItLands) {
  Fill(3);
  const std::vector<std::string> before = ListLines();
  form_->Edit2->setText("bak");
  Press(Qt::LeftButton, RowCentre(0));
  Form2->hide();
  const QString caption = Form2->windowTitle();
  Press(Qt::RightButton, RowCentre(2));  // on another line
  EXPECT_EQ(ListLines(), (std::vector<std::string>{before[1], before[2]}));
  EXPECT_EQ(Count(), "2");
  EXPECT_EQ(form_->ListBox1->ItemIndex(), -1);
  EXPECT_TRUE(form_->Button1->isEnabled());  // lines remain: state kept
  EXPECT_FALSE(Form2->isVisible());          // never opens the preview
  EXPECT_EQ(Form2->windowTitle(), caption);

  Press(Qt::RightButton, RowCentre(0));  // nothing selected any more
  EXPECT_EQ(ListLines().size(), 2u);
  EXPECT_EQ(Count(), "2");

  Press(Qt::LeftButton, RowCentre(1));
  Press(Qt::RightButton, QPoint(5, form_->ListBox1->viewport()->height() - 3));  // below
  EXPECT_EQ(ListLines(), std::vector<std::string>{before[1]});
  EXPECT_EQ(Count(), "1");
}

TEST_F(FileListTest, RemovingTheLastLineDisablesBothCommands) {
  Fill(1);
  form_->Edit2->setText("bak");
  form_->Edit4->setText("a");
  form_->Edit5->setText("b");
  ASSERT_TRUE(form_->Button1->isEnabled());
  ASSERT_TRUE(form_->Button2->isEnabled());
  Press(Qt::LeftButton, RowCentre(0));
  Press(Qt::RightButton, RowCentre(0));
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(Count(), "0");
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_FALSE(form_->Button2->isEnabled());

  // On an empty list a right click disables what an extension change left enabled.
  form_->Button2->setEnabled(true);
  Press(Qt::RightButton, QPoint(5, 5));
  EXPECT_FALSE(form_->Button2->isEnabled());
}

TEST_F(FileListTest, ExtensionChangeRenamesAllAndEmptiesTheList) {
  WriteFile(root_ + "/t/a.txt", "1");
  WriteFile(root_ + "/t/sub.d/b.TXT", "2");
  form_->Edit4->setText("a");
  form_->Edit5->setText("b");
  Search(root_ + "/t", "txt");
  QTest::keyClicks(form_->Edit2, "bak");
  ASSERT_TRUE(form_->Button2->isEnabled());
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(Count(), "0");
  EXPECT_EQ(ReadFile(root_ + "/t/a.bak"), "1");
  EXPECT_EQ(ReadFile(root_ + "/t/sub.d/b.bak"), "2");
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button2->isEnabled());  // untouched by the extension change
  EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST_F(FileListTest, FailedRenamesComeBackAsErrorLinesInOrder) {
  WriteFile(root_ + "/a.txt", "a");
  WriteFile(root_ + "/a.bak", "existing a");
  WriteFile(root_ + "/b.txt", "b");
  WriteFile(root_ + "/c.txt", "c");
  std::filesystem::create_directories(root_ + "/c.bak");
  Search(root_, "txt");
  const std::vector<std::string> order = ListLines();
  QTest::keyClicks(form_->Edit2, "bak");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);

  std::vector<std::string> expected;
  for (const auto& path : order)
    if (path != root_ + "/b.txt") expected.push_back("ERROR: " + path);
  EXPECT_EQ(ListLines(), expected);
  EXPECT_EQ(Count(), "2");
  EXPECT_EQ(ReadFile(root_ + "/a.bak"), "existing a");
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "a");
  EXPECT_EQ(ReadFile(root_ + "/b.bak"), "b");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/c.bak"));

  // A second run names no file and puts a second prefix in front.
  QTest::keyClicks(form_->Edit2, "x");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  ASSERT_EQ(ListLines().size(), 2u);
  EXPECT_EQ(ListLines()[0], "ERROR: " + expected[0]);

  // The next search clears them.
  Search(root_, "bak");
  for (const auto& line : ListLines()) EXPECT_EQ(line.rfind("ERROR: ", 0), std::string::npos);
}

TEST_F(FileListTest, ANewExtensionThatIsNoNameRenamesNothing) {
  WriteFile(root_ + "/d/a.txt", "a");
  std::filesystem::create_directories(root_ + "/d/x");
  for (const char* extension : {"x/b", "../b"}) {
    SCOPED_TRACE(extension);
    Search(root_ + "/d", "txt");
    form_->Edit2->setText(extension);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(ListLines(), std::vector<std::string>{"ERROR: " + root_ + "/d/a.txt"});
    EXPECT_EQ(ReadFile(root_ + "/d/a.txt"), "a");
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/d/x"));
  }
}

TEST_F(FileListTest, NonUtf8NamesKeepTheirBytes) {
  WriteFile(root_ + "/gr\xFC\xDF.txt", "x");
  Search(root_, "txt");
  form_->Edit2->setText("bak");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(ReadFile(root_ + "/gr\xFC\xDF.bak"), "x");
}

}  // namespace
}  // namespace tramsel::app::testing
