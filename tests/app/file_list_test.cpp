// Keeping the list and its count in step: the right-click removal and the extension change.
#include <functional>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

// Fill writes f0.txt, f1.txt and so on into root_, lists them through a real search and shows the
// form, so that the rows have a place on screen to click. Press then acts on the list as a mouse
// would.
class FileListTest : public AppTest {
 protected:
  void Fill(int n) {
    for (int i = 0; i < n; ++i) WriteFile(root_ + "/f" + std::to_string(i) + ".txt", "x");
    Search(root_, "txt");
    form_->show();
  }
  // In viewport coordinates, which is why Press aims at the viewport and not at the list widget
  // itself.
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
  // The left press has opened the preview; hiding it and keeping its caption lets the checks below
  // notice if the right click opens it again or loads another file.
  Form2->hide();
  const QString caption = Form2->windowTitle();
  Press(Qt::RightButton, RowCentre(2));  // on another line
  // Row 0 was selected and row 2 was clicked: the line that goes is the selected one, before[0].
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
  // Two rows are left and row 1, before[2], is selected. The click lands near the lower edge,
  // under both rows, and still removes it.
  Press(Qt::RightButton, QPoint(5, form_->ListBox1->viewport()->height() - 3));  // below
  EXPECT_EQ(ListLines(), std::vector<std::string>{before[1]});
  EXPECT_EQ(Count(), "1");
}

TEST_F(FileListTest, RemovingTheLastLineDisablesBothCommands) {
  Fill(1);
  form_->Edit2->setText("bak");
  form_->Edit4->setText("a");
  form_->Edit5->setText("b");
  // Both must be enabled first, or the checks for disabled buttons at the end would prove nothing.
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
  // Nothing is left to remove here, yet the handler must still update the button.
  Press(Qt::RightButton, QPoint(5, 5));
  EXPECT_FALSE(form_->Button2->isEnabled());
}

TEST_F(FileListTest, ExtensionChangeRenamesAllAndEmptiesTheList) {
  WriteFile(root_ + "/t/a.txt", "1");
  // The upper-case TXT must be found by a search for txt, and the dot in the folder's name must
  // not be taken for the start of the extension: only b.TXT becomes b.bak.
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
  // Null when no override cursor is set, so one put up during the batch must have been taken down
  // again.
  EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST_F(FileListTest, FailedRenamesComeBackAsErrorLinesInOrder) {
  WriteFile(root_ + "/a.txt", "a");
  WriteFile(root_ + "/a.bak", "existing a");
  WriteFile(root_ + "/b.txt", "b");
  WriteFile(root_ + "/c.txt", "c");
  // A folder blocks the name for c as the existing file does for a; only b has a free target.
  std::filesystem::create_directories(root_ + "/c.bak");
  Search(root_, "txt");
  // Read from the list, since the order in which the search finds the files is not fixed by this
  // test.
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
  // The line now begins with "ERROR: ERROR: ", because the whole error line was taken as the path
  // and failed again.
  EXPECT_EQ(ListLines()[0], "ERROR: " + expected[0]);

  // The next search clears them.
  Search(root_, "bak");
  for (const auto& line : ListLines()) EXPECT_EQ(line.rfind("ERROR: ", 0), std::string::npos);
}

// Both extensions hold a slash, so the new name would lead into another folder. The file has to
// stay where it is, and the folder x, which is there as a possible target, has to stay empty.
TEST_F(FileListTest, ANewExtensionThatIsNoNameRenamesNothing) {
  WriteFile(root_ + "/d/a.txt", "a");
  std::filesystem::create_directories(root_ + "/d/x");
  for (const char* extension : {"x/b", "../b"}) {
    SCOPED_TRACE(extension);
    // Searched anew in each pass, because the failed rename has left an error line in place of the
    // path.
    Search(root_ + "/d", "txt");
    form_->Edit2->setText(extension);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(ListLines(), std::vector<std::string>{"ERROR: " + root_ + "/d/a.txt"});
    EXPECT_EQ(ReadFile(root_ + "/d/a.txt"), "a");
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/d/x"));
  }
}

TEST_F(FileListTest, NonUtf8NamesKeepTheirBytes) {
  // These two bytes are not valid UTF-8. A path that went through a lossy text conversion would no
  // longer name this file, and the rename would fail.
  WriteFile(root_ + "/gr\xFC\xDF.txt", "x");
  Search(root_, "txt");
  form_->Edit2->setText("bak");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(ReadFile(root_ + "/gr\xFC\xDF.bak"), "x");
}

// Only the user selects: a left press on a line or a keyboard move, each opening the preview.
TEST_F(FileListTest, OnlyALeftPressOnALineOrAKeyboardMoveSelects) {
  Fill(3);
  // Read once and used for every case, so a later refill has to list the same files in the same
  // order.
  const std::vector<std::string> lines = ListLines();
  QListView* list = form_->ListBox1;
  QWidget* area = list->viewport();
  const QPoint below(5, area->height() - 3);
  struct Case {
    const char* name;
    int before;
    std::function<void()> act;
    int selected;   // the selected line afterwards, -1 for none
    int previewed;  // the line the preview opened for, -1 for no preview
  };
  // Selection and preview are checked apart, since neither follows from the other: a left press on
  // the selected line opens the preview again without changing the selection, while Ctrl+Space
  // keeps the line selected and opens nothing.
  const Case cases[] = {
      {"left press on another line", 0, [&] { Press(Qt::LeftButton, RowCentre(1)); }, 1, 1},
      {"left press on the selected line", 0, [&] { Press(Qt::LeftButton, RowCentre(0)); }, 0, 0},
      {"middle press on another line", 0, [&] { Press(Qt::MiddleButton, RowCentre(2)); }, 0, -1},
      {"middle press with nothing selected", -1, [&] { Press(Qt::MiddleButton, RowCentre(2)); }, -1,
       -1},
      {"Ctrl and left press on the selected line", 0,
       [&] { QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, RowCentre(0)); }, 0, 0},
      {"Shift and left press on another line", 0,
       [&] { QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, RowCentre(2)); }, 2, 2},
      {"left press below the last line", 0, [&] { Press(Qt::LeftButton, below); }, 0, -1},
      {"left drag from one line over the others", 1,
       [&] {
         // The drag starts from row 1 being selected, so the press on row 0 must select that row,
         // and moving on to row 2 must neither extend the selection nor carry it along.
         QTest::mousePress(area, Qt::LeftButton, {}, RowCentre(0));
         QTest::mouseMove(area, RowCentre(1));
         QTest::mouseMove(area, RowCentre(2));
         QTest::mouseRelease(area, Qt::LeftButton, {}, RowCentre(2));
       },
       0, 0},
      {"left double click on another line", 0,
       [&] { QTest::mouseDClick(area, Qt::LeftButton, {}, RowCentre(2)); }, 2, 2},
      {"Down", 0, [&] { QTest::keyClick(list, Qt::Key_Down); }, 1, 1},
      {"End", 0, [&] { QTest::keyClick(list, Qt::Key_End); }, 2, 2},
      {"Ctrl+Space on the selected line", 0,
       [&] { QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier); }, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before >= 0) {
      Press(Qt::LeftButton, RowCentre(c.before));
    } else {
      // Only the list line is removed, not the file. Fill then lists all three again, and the
      // assertion below confirms that the new list starts with nothing selected.
      Press(Qt::LeftButton, RowCentre(0));
      Press(Qt::RightButton, RowCentre(0));  // removes it: nothing selected
      Fill(3);
    }
    ASSERT_EQ(form_->ListBox1->ItemIndex(), c.before);
    Form2->hide();
    // The press that set up the case may have opened the preview. Hidden and with a neutral title,
    // it shows only what the act itself causes.
    Form2->setWindowTitle("Form2");
    // The keyboard cases need the focus on the list.
    list->setFocus();
    c.act();
    EXPECT_EQ(form_->ListBox1->ItemIndex(), c.selected);
    // The list draws what is selected.
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), c.selected >= 0 ? 1 : 0);
    EXPECT_EQ(Form2->isVisible(), c.previewed >= 0);
    if (c.previewed >= 0)
      EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(lines[c.previewed]));
    else
      EXPECT_EQ(Form2->windowTitle(), "Form2");
  }
}

// Removing lines never selects another: not the batches dropping the first line, not the
// right click, not a batch that stops on a failing file.
TEST_F(FileListTest, RemovingLinesSelectsNothing) {
  struct Case {
    const char* name;
    int selectedRow;
    std::function<void(const std::vector<std::string>&)> act;
  };
  const Case cases[] = {
      {"a replacement that stops at the second file", 0,
       [&](const std::vector<std::string>& lines) {
         // The first file is replaced and leaves the list; the second is gone from the disk, so
         // the batch stops there with one error and lines[1] is now in front.
         std::filesystem::remove(lines[1]);
         form_->Edit5->setText("x");
         form_->Edit4->setText("y");
         QTest::mouseClick(form_->Button2, Qt::LeftButton);
         // A failing assertion inside the lambda ends only the lambda; the common checks after the
         // act still run.
         ASSERT_EQ(errors_.size(), 1u);
         ASSERT_EQ(ListLines().front(), lines[1]);
       }},
      {"a replacement of every file", 1,
       [&](const std::vector<std::string>&) {
         form_->Edit5->setText("x");
         form_->Edit4->setText("y");
         QTest::mouseClick(form_->Button2, Qt::LeftButton);
       }},
      {"an extension change that leaves error lines", 0,
       [&](const std::vector<std::string>& lines) {
         // Cuts "txt" and appends "bak": f0.txt gives f0.bak. With that name taken, this one
         // rename fails while the other two succeed, which leaves exactly one error line.
         WriteFile(lines[0].substr(0, lines[0].size() - 3) + "bak", "taken");
         form_->Edit2->setText("bak");
         QTest::mouseClick(form_->Button1, Qt::LeftButton);
         ASSERT_EQ(ListLines(), std::vector<std::string>{"ERROR: " + lines[0]});
       }},
      {"a right click on the last line", 2,
       [&](const std::vector<std::string>&) { Press(Qt::RightButton, RowCentre(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave changed, renamed or missing files behind, so each case starts from a new
    // folder. The content "x" is the text that the replacement cases look for.
    std::filesystem::remove_all(root_ + "/list");
    for (int i = 0; i < 3; ++i) WriteFile(root_ + "/list/f" + std::to_string(i) + ".txt", "x");
    Search(root_ + "/list", "txt");
    form_->show();
    errors_.clear();
    const std::vector<std::string> lines = ListLines();
    Press(Qt::LeftButton, RowCentre(c.selectedRow));
    Form2->hide();
    bool selectedByProgram = false;
    // Watches for a line that is selected only for a moment during the act, which the final state
    // would not show. It is connected after the user's own press and cut off before the next one,
    // so only selections made by the act count.
    const auto watch = QObject::connect(
        form_->ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged,
        [&](const QItemSelection& selected) { selectedByProgram |= !selected.isEmpty(); });
    c.act(lines);
    QObject::disconnect(watch);
    EXPECT_FALSE(selectedByProgram);
    EXPECT_EQ(form_->ListBox1->ItemIndex(), -1);
    EXPECT_TRUE(form_->ListBox1->selectionModel()->selectedIndexes().isEmpty());
    // So a right click removes nothing.
    const std::size_t left = ListLines().size();
    Press(Qt::RightButton, RowCentre(0));
    EXPECT_EQ(ListLines().size(), left);
    EXPECT_EQ(Count(), QString::number(left));
  }
}

}  // namespace
}  // namespace tramsel::app::testing
