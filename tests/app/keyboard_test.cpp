// The main window from the keyboard: where the focus goes after a batch, and finding a folder
// by typing its name.
#include <QAbstractButton>
#include <QLineEdit>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

using KeyboardTest = AppTest;

TEST_F(KeyboardTest, AfterABatchTheNextKeyTypedChangesNoInput) {
  struct Case {
    const char* name;
    QPushButton* TForm1::*button;
  };
  const Case cases[] = {{"Ändern !", &TForm1::Button1}, {"Ersetzen !", &TForm1::Button2}};
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root_ + "/files/a.txt", "alt");
    WriteFile(root_ + "/files/b.txt", "alt");
    Search(root_ + "/files", "txt");
    for (QLineEdit* edit : {form_->Edit2, form_->Edit5, form_->Edit4}) {
      edit->clear();
      QTest::keyClicks(edit, "neu");
    }
    QPushButton* button = form_->*c.button;
    ASSERT_TRUE(button->isEnabled());
    // Clicked with the mouse, the button takes the focus; then the batch disables it.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_FALSE(button->isEnabled());
    ASSERT_TRUE(errors_.empty()) << errors_.front().toStdString();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(focused), nullptr) << focused->objectName().toStdString();
    QTest::keyClick(focused, Qt::Key_X);
    for (const QLineEdit* edit : {form_->Edit1, form_->Edit2, form_->Edit5, form_->Edit4})
      EXPECT_EQ(edit->text(), edit == form_->Edit1 ? "txt" : "neu")
          << edit->objectName().toStdString();
    std::filesystem::remove_all(root_ + "/files");
  }
}

TEST_F(KeyboardTest, TypingAFoldersNameHighlightsIt) {
  for (const char* name : {"bin", "tmp", "usr", "Umlaut"})
    std::filesystem::create_directories(root_ + "/" + name);
  form_->show();
  DirectoryListBox* dirs = form_->DirectoryListBox1;
  dirs->SetDirectory(root_);
  dirs->setFocus();
  struct Step {
    const char* keys;
    const char* highlighted;
  };
  // Letters typed in quick succession search on; a pause starts a new search.
  const Step steps[] = {{"t", "tmp"}, {"b", "bin"}, {"us", "usr"}, {"u", "Umlaut"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keys);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(dirs, QString::fromLatin1(step.keys));
    EXPECT_EQ(dirs->HighlightedDirectory(), root_ + "/" + step.highlighted);
  }
  // Highlighting opens nothing.
  EXPECT_EQ(dirs->Directory(), root_);
}

}  // namespace
}  // namespace tramsel::app::testing
