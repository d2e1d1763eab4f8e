// The preview and the text replacement batch, on real files.
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <map>

#include "app_fixture.h"
#include "child_process.h"
#include "support/file_size_limit.h"
#include "support/lock_in_other_process.h"
#include "support/text_model.h"

namespace tramsel::app::testing {
namespace {

class ReplaceBatchTest : public AppTest {
 protected:
  void Replace(const QString& search, const QString& replacement, bool matchCase,
               bool removeEmptyLines) {
    form_->Edit5->setText(search);
    form_->Edit4->setText(replacement);
    form_->CheckBox2->setChecked(matchCase);
    form_->CheckBox1->setChecked(removeEmptyLines);
    form_->Button2->setEnabled(true);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
  }
  void SelectRow(int row) {
    const QRect r = form_->ListBox1->visualRect(form_->ListBox1->model()->index(row, 0));
    QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, {}, r.center());
  }
  QString Shown() const { return Form2->strings->toPlainText(); }
};

TEST_F(ReplaceBatchTest, SelectingAnEntryShowsTheFileUnderItsPath) {
  WriteFile(root_ + "/a.txt", "eins\nzwei");
  WriteFile(root_ + "/b.txt", "drei");
  Search(root_, "txt");
  form_->show();
  const int rowA = ListLines()[0] == root_ + "/a.txt" ? 0 : 1;
  SelectRow(rowA);
  EXPECT_TRUE(Form2->isVisible());
  EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(root_ + "/a.txt"));
  EXPECT_EQ(Shown(), "eins\nzwei");
  EXPECT_EQ(Form2->Buffer().Text(), "eins\r\nzwei");

  // Selecting it again with nothing changed leaves the text and the view where they were.
  QTextCursor cursor = Form2->strings->textCursor();
  cursor.setPosition(6);
  Form2->strings->setTextCursor(cursor);
  SelectRow(rowA);
  EXPECT_EQ(Form2->strings->textCursor().position(), 6);

  // Edits in the preview give way to the file when it is selected again.
  QTest::keyClicks(Form2->strings, "xyz");
  SelectRow(rowA);
  EXPECT_EQ(Shown(), "eins\nzwei");

  // Moving the selection by keyboard selects too.
  form_->ListBox1->setFocus();
  QTest::keyClick(form_->ListBox1, rowA == 0 ? Qt::Key_Down : Qt::Key_Up);
  EXPECT_EQ(Shown(), "drei");
  SelectRow(rowA);

  // Closing hides; the caption and the text stay.
  QTest::mouseClick(Form2->BitBtn1, Qt::LeftButton);
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(root_ + "/a.txt"));
  QTest::keyClick(Form2, Qt::Key_Escape);
  SelectRow(1 - rowA);
  EXPECT_TRUE(Form2->isVisible());
  EXPECT_EQ(Shown(), "drei");
  QTest::keyClick(Form2->strings, Qt::Key_Escape);
  EXPECT_TRUE(Form2->isVisible());
}

TEST_F(ReplaceBatchTest, TheFocusedCloseButtonTakesEnter) {
  WriteFile(root_ + "/a.txt", "a");
  Search(root_, "txt");
  form_->show();
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
  };
  const Case cases[] = {
      {"Enter", Qt::Key_Return, {}, true},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Space", Qt::Key_Space, {}, true},
      {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, false},
      {"Esc", Qt::Key_Escape, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectRow(0);
    ASSERT_TRUE(Form2->isVisible());
    Form2->BitBtn1->setFocus();
    QTest::keyClick(Form2->BitBtn1, c.key, c.modifiers);
    EXPECT_EQ(Form2->isVisible(), !c.closes);
    EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(root_ + "/a.txt"));
  }
}

TEST_F(ReplaceBatchTest, AFileThatCannotBeOpenedKeepsThePreviewAsItWas) {
  WriteFile(root_ + "/a.txt", "a");
  Search(root_, "txt");
  std::filesystem::remove(root_ + "/a.txt");
  SelectRow(0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            QString::fromStdString("Datei " + root_ + "/a.txt kann nicht geöffnet werden."));
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(root_ + "/a.txt"));
}

TEST_F(ReplaceBatchTest, RewritesEveryKindOfFileAsTheUserExpects) {
  const std::string t = root_ + "/t";
  struct Row {
    std::string name, before, after;
  } rows[] = {
      {"lf.html", "<a href=\"x.html\">\n\n\nend\n", "<a href=\"x.SHTML\">\r\nend\r\n"},
      {"cr.HTML", "a.Html\rb\r\r", "a.SHTML\r\nb\r\n"},
      {"crlf.html", "HTML\r\n\r\nHTML", "SHTML\r\nSHTML"},
      {"token.html", "XJAPAOBISL html JIO84JIO", "XJAPAOBISL SHTML JIO84JIO"},
      {"empty.html", "", ""},
      {"nul.html", std::string("html\0tail\nhtml", 14), std::string("SHTML\0tail\r\nSHTML", 17)},
      {"caf\xE9.html", "\xE4html\xC4", "\xE4SHTML\xC4"},
      {"only-breaks.html", "\n\n\r\n", ""},
  };
  for (const Row& r : rows) WriteFile(t + "/" + r.name, r.before);
  chmod((t + "/lf.html").c_str(), 0444);
  Search(t, "html");
  Replace("html", "shtml", false, true);

  for (const Row& r : rows) EXPECT_EQ(ReadFile(t + "/" + r.name), r.after) << r.name;
  struct stat st;
  ASSERT_EQ(stat((t + "/lf.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // read-only cleared, other bits kept
  EXPECT_EQ(form_->ErsLabel->text(), "8");
  EXPECT_EQ(Count(), "0");
  EXPECT_TRUE(ListLines().empty());
  EXPECT_FALSE(form_->Button2->isEnabled());
  EXPECT_TRUE(form_->ListBox1->isEnabled());
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ReplaceBatchTest, MatchCaseAndFoldingDecideWhatIsInserted) {
  struct Row {
    const char *search, *replacement;
    bool matchCase;
    std::string before, after;
    const char* count;
  } rows[] = {
      {"alt", "neu.html", false, "Alt ALT alt", "NEU.HTML NEU.HTML NEU.HTML", "3"},
      {"alt", "neu.html", true, "Alt ALT alt", "Alt ALT neu.html", "1"},
      {"x", "für", false, "x", "F\xC3\xBCR", "1"},
      {"müller", "M", false, "Müller MüLLER MÜLLER", "M M MÜLLER", "2"},
      {"ab", "a", true, "aaabbb", "aaa", "3"},
      {"html", "shtml", true, "a.html", "a.shtml", "1"},
      {"is", "ist", false, "XJAPAOBISL", "XJAPAOBISTL", "1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.search);
    WriteFile(root_ + "/f.txt", r.before);
    Search(root_, "txt");
    Replace(QString::fromUtf8(r.search), QString::fromUtf8(r.replacement), r.matchCase, false);
    EXPECT_EQ(ReadFile(root_ + "/f.txt"), r.after);
    EXPECT_EQ(form_->ErsLabel->text(), r.count);
  }
}

TEST_F(ReplaceBatchTest, AVisiblePreviewFollowsTheBatchAndAHiddenOneStaysHidden) {
  WriteFile(root_ + "/a.txt", "alt");
  Search(root_, "txt");
  Replace("alt", "neu", true, false);
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_EQ(Form2->windowTitle(), "Form2");
  // The buffer holds the last file's edited text all the same.
  EXPECT_EQ(Form2->Buffer().Text(), "neu");

  Search(root_, "txt");
  SelectRow(0);
  WriteFile(root_ + "/a.txt", "alt alt");
  Replace("alt", "neu", true, false);
  EXPECT_TRUE(Form2->isVisible());
  EXPECT_EQ(Form2->windowTitle(), QString::fromStdString(root_ + "/a.txt"));
  EXPECT_EQ(Shown(), "neu neu");
}

// A file whose text goes away entirely leaves an empty preview and buffer, not the text it had.
TEST_F(ReplaceBatchTest, AFileReplacedToNothingLeavesThePreviewEmpty) {
  for (const bool visible : {true, false}) {
    WriteFile(root_ + "/a.txt", "alt\n");
    Search(root_, "txt");
    SelectRow(0);
    ASSERT_EQ(Shown(), "alt\n");
    if (!visible) Form2->close();
    Replace("alt\r\n", "", true, false);
    EXPECT_EQ(ReadFile(root_ + "/a.txt"), "");
    EXPECT_EQ(Form2->Buffer().Text(), "");
    if (visible) {
      EXPECT_EQ(Shown(), "");
    }
  }
}

// While the next files are read and edited ahead, what the user sees still follows file by
// file: at each file's turn the preview shows its path, the list and the file count still hold
// it, and the replacement count holds the files before it.
TEST_F(ReplaceBatchTest, ThePreviewAndTheCountersFollowFileByFile) {
  for (int i = 0; i < 8; ++i)
    WriteFile(root_ + "/f" + std::to_string(i) + ".txt", std::string(i + 1, 'a') + "\n");
  Search(root_, "txt");
  const std::vector<std::string> order = ListLines();
  SelectRow(0);
  Form2->setWindowTitle(QStringLiteral("before"));
  struct Seen {
    QString title;
    std::size_t lines;
    std::int64_t files, replacements;
    QString shown;
  };
  std::vector<Seen> seen;
  QObject::connect(Form2, &QWidget::windowTitleChanged, [&](const QString& title) {
    seen.push_back(
        {title, ListLines().size(), form_->AnzahlLabel->Tag(), form_->ErsLabel->Tag(), Shown()});
  });
  Replace("a", "b", true, false);
  ASSERT_EQ(seen.size(), order.size());
  std::int64_t before = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    const std::string content = ReadFile(order[k]);
    EXPECT_EQ(seen[k].title, QString::fromStdString(order[k]));
    EXPECT_EQ(seen[k].lines, order.size() - k);
    EXPECT_EQ(seen[k].files, static_cast<std::int64_t>(order.size() - k));
    EXPECT_EQ(seen[k].replacements, before);
    // Shown as loaded, before its replacements.
    EXPECT_EQ(seen[k].shown, QString(static_cast<int>(content.size()) - 2, 'a') + "\n");
    before += static_cast<std::int64_t>(content.size()) - 2;
  }
  EXPECT_EQ(form_->ErsLabel->text(), QString::number(before));
  EXPECT_EQ(Shown(), QString::fromStdString(ReadFile(order.back())).replace("\r\n", "\n"));
}

// While a batch runs, the preview builds no more of a file's text than its window can show; what
// it shows is what a selection of the file shows, from the top and decoded alike, filling the
// window, painted before the next file is taken.
TEST_F(ReplaceBatchTest, DuringABatchThePreviewShowsEachFileAsASelectionDoes) {
  struct Case {
    const char* name;
    std::string content;
  };
  std::vector<Case> cases = {{"short", "eins\nzwei\n"},
                             {"many lines", ""},
                             {"empty lines", std::string(400, '\n') + "Ende\n"},
                             {"wrapped lines", ""},
                             {"one long line", std::string(200'000, 'x')},
                             // Valid UTF-8 far beyond what the batch shows, then a Latin-1 byte.
                             {"latin1 late", ""}};
  for (int i = 0; i < 600; ++i) cases[1].content += "Zeile " + std::to_string(i) + "\n";
  for (int i = 0; i < 100; ++i) {
    for (int w = 0; w < 60; ++w) cases[3].content += "Wort ";
    cases[3].content += "\n";
  }
  while (cases[5].content.size() < 3 * TForm2::kBatchShownBytes) cases[5].content += "Grüße\n";
  cases[5].content += "gro\xDF\n";
  std::map<QString, const Case*> byPath;
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.name + ".txt";
    WriteFile(path, c.content);
    byPath[QString::fromStdString(path)] = &c;
  }
  Search(root_, "txt");
  SelectRow(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  Form2->setWindowTitle(QStringLiteral("before"));

  struct Seen {
    QString shown;
    bool atTop = false;
    int textHeight = 0;  // of the file's lines shown, in pixels
    int paintsBefore = 0;
  };
  std::map<QString, Seen> seen;
  std::vector<QString> painted;  // the caption at each paint of the text
  QPlainTextEdit* view = Form2->strings;
  const QMetaObject::Connection onCaption =
      QObject::connect(Form2, &QWidget::windowTitleChanged, [&](const QString& title) {
        Seen& s = seen[title];
        s.shown = Shown();
        s.atTop = view->verticalScrollBar()->value() == 0 && view->textCursor().position() == 0;
        QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
        for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next())
          if (!b.text().startsWith(QStringLiteral("[… Vorschau gekürzt")))
            s.textHeight += static_cast<int>(layout->blockBoundingRect(b).height());
        s.paintsBefore = static_cast<int>(painted.size());
      });
  struct PaintLog : QObject {
    std::vector<QString>* painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted->push_back(Form2->windowTitle());
      return false;
    }
  } paintLog;
  paintLog.painted = &painted;
  view->viewport()->installEventFilter(&paintLog);
  Replace("nirgends", "nie", true, false);
  view->viewport()->removeEventFilter(&paintLog);
  QObject::disconnect(onCaption);
  ASSERT_EQ(seen.size(), cases.size());
  EXPECT_TRUE(errors_.empty());

  Search(root_, "txt");
  const std::vector<std::string> order = ListLines();
  for (std::size_t row = 0; row < order.size(); ++row) {
    const QString path = QString::fromStdString(order[row]);
    SCOPED_TRACE(byPath.at(path)->name);
    SelectRow(static_cast<int>(row));
    const QString selected = Shown();
    const Seen& s = seen[path];
    EXPECT_TRUE(s.atTop);
    // Painted under its caption before the next file's caption was set.
    EXPECT_GT(painted.size(), static_cast<std::size_t>(s.paintsBefore));
    if (painted.size() > static_cast<std::size_t>(s.paintsBefore)) {
      EXPECT_EQ(painted[s.paintsBefore], path);
    }
    const qsizetype note = s.shown.lastIndexOf(QStringLiteral("\n[… Vorschau gekürzt"));
    if (note < 0) {
      EXPECT_EQ(s.shown, selected);
    } else {
      EXPECT_TRUE(selected.startsWith(s.shown.left(note)))
          << s.shown.left(40).toStdString() << " | " << selected.left(40).toStdString();
      EXPECT_GE(s.textHeight, view->viewport()->height());
      EXPECT_LT(note, selected.size());
    }
  }
}

// What the text area shows of a file while a batch runs is, pixel for pixel, what it shows when
// the file is selected: the same font, rows, wrapping and breaks, the top of the text in view.
TEST_F(ReplaceBatchTest, DuringABatchThePreviewLooksAsASelectionDoes) {
  struct Case {
    const char* name;
    std::string content;
  };
  std::vector<Case> cases = {
      {"short", "eins\nzwei\n"}, {"many lines", ""},    {"empty lines", std::string(20, '\n')},
      {"wrapped lines", ""},     {"one long line", ""}, {"umlauts", ""}};
  for (int i = 0; i < 600; ++i) cases[1].content += "Zeile " + std::to_string(i) + "\n";
  for (int i = 0; i < 300; ++i) cases[2].content += (i % 3 ? "" : "Absatz ") + std::string("\n");
  for (int i = 0; i < 100; ++i) {
    for (int w = 0; w <= i % 25; ++w) cases[3].content += "Wort ";
    cases[3].content += "\n";
  }
  while (cases[4].content.size() < 100'000) cases[4].content += "wort-ohne-ende";
  for (int i = 0; i < 200; ++i) cases[5].content += "Grüße, Maß und Öl\n\n";
  for (const Case& c : cases) WriteFile(root_ + "/" + c.name + ".txt", c.content);
  Search(root_, "txt");
  SelectRow(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  QPlainTextEdit* view = Form2->strings;
  // The blinking caret is no part of the text.
  view->setCursorWidth(0);
  Form2->setWindowTitle(QStringLiteral("before"));
  std::map<QString, QImage> during;
  const QMetaObject::Connection onCaption = QObject::connect(
      Form2, &QWidget::windowTitleChanged,
      [&](const QString& title) { during[title] = view->viewport()->grab().toImage(); });
  Replace("nirgends", "nie", true, false);
  QObject::disconnect(onCaption);
  ASSERT_EQ(during.size(), cases.size());
  EXPECT_TRUE(errors_.empty());

  Search(root_, "txt");
  const std::vector<std::string> order = ListLines();
  for (std::size_t row = 0; row < order.size(); ++row) {
    const QString path = QString::fromStdString(order[row]);
    SCOPED_TRACE(order[row]);
    SelectRow(static_cast<int>(row));
    const QImage selected = view->viewport()->grab().toImage();
    EXPECT_TRUE(during[path] == selected);
  }
}

// A batch's view may scroll past the end of what it shows; a text shown whole afterwards ends at
// the bottom of the window when the user goes to its end, as before the batch.
TEST_F(ReplaceBatchTest, AfterABatchTheEndOfTheTextIsAtTheBottom) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "Zeile " + std::to_string(i) + "\n";
  WriteFile(root_ + "/a.txt", content);
  const auto endGap = [] {
    QPlainTextEdit* view = Form2->strings;
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    return view->viewport()->height() - view->cursorRect().bottom();
  };
  const int rowHeight = QFontMetrics(Form2->strings->font()).lineSpacing();
  Search(root_, "txt");
  SelectRow(0);
  const int before = endGap();
  EXPECT_GE(before, 0);
  EXPECT_LT(before, 2 * rowHeight);
  Replace("nirgends", "nie", true, false);
  ASSERT_TRUE(Form2->isVisible());
  EXPECT_EQ(endGap(), before);
}

// A file far larger than the preview shows goes straight from its old content into its new one;
// the preview shows its beginning, with the whole length.
TEST_F(ReplaceBatchTest, ABigFileIsRewrittenWholeAndPreviewedInPart) {
  std::string line(99, 'x');
  line.replace(10, 3, "alt");
  std::string content;
  while (content.size() < 3 * TForm2::kShownBytes) content += line + "\n";
  WriteFile(root_ + "/big.txt", content);
  Search(root_, "txt");
  SelectRow(0);
  Replace("alt", "neu", true, false);
  std::string expected = content;
  for (std::size_t at = 0; (at = expected.find("alt", at)) != std::string::npos;)
    expected.replace(at, 3, "neu");
  expected = tramsel::model::Normalised(expected);
  EXPECT_TRUE(ReadFile(root_ + "/big.txt") == expected);
  EXPECT_EQ(form_->ErsLabel->text(), QString::number(content.size() / 100));
  const QString shown = Shown();
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(line.replace(10, 3, "neu") + "\n")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral(" von %1 Bytes]").arg(expected.size())))
      << shown.right(80).toStdString();
  EXPECT_LT(shown.size(), static_cast<qsizetype>(TForm2::kShownBytes + 100));
  EXPECT_TRUE(errors_.empty());
}

// The state a failure leaves: the files before are done, the failing entry first, nothing lost.
class ReplaceFailureTest : public ReplaceBatchTest {
 protected:
  void ExpectStoppedAt(const std::string& failing, const QString& message) {
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], message);
    ASSERT_FALSE(ListLines().empty());
    EXPECT_EQ(ListLines()[0], failing);
    EXPECT_EQ(Count(), QString::number(ListLines().size()));
    EXPECT_TRUE(form_->Button2->isEnabled());
    EXPECT_TRUE(form_->ListBox1->isEnabled());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
  }
  // Files 1.txt .. n.txt in one folder, listed in the order the search gives.
  std::vector<std::string> Prepare(int n) {
    for (int i = 1; i <= n; ++i) WriteFile(root_ + "/" + std::to_string(i) + ".txt", "alt\n");
    Search(root_, "txt");
    return ListLines();
  }
};

TEST_F(ReplaceFailureTest, AFileDeletedAfterTheSearch) {
  const auto order = Prepare(3);
  std::filesystem::remove(order[1]);
  Replace("alt", "neu", true, false);
  ExpectStoppedAt(order[1],
                  QString::fromStdString("Datei " + order[1] + " kann nicht geöffnet werden."));
  EXPECT_EQ(ReadFile(order[0]), "neu\r\n");
  EXPECT_EQ(ReadFile(order[2]), "alt\n");
  EXPECT_EQ(form_->ErsLabel->text(), "1");
}

TEST_F(ReplaceFailureTest, AnErrorLineNamesTheWholeEntry) {
  const auto order = Prepare(1);
  form_->ListBox1->Lines()->Append("ERROR: " + order[0]);
  form_->ListBox1->Lines()->EndAppending();
  form_->AnzahlLabel->SetTag(2);
  Replace("alt", "neu", true, false);
  ExpectStoppedAt("ERROR: " + order[0], QString::fromStdString("Datei ERROR: " + order[0] +
                                                               " kann nicht geöffnet werden."));
  EXPECT_EQ(ReadFile(order[0]), "neu\r\n");
}

TEST_F(ReplaceFailureTest, AFileLockedByAnotherProcess) {
  const auto order = Prepare(2);
  {
    const test_support::LockInOtherProcess lock(order[0]);
    ASSERT_TRUE(lock.Locked());
    Replace("alt", "neu", true, false);
  }
  ExpectStoppedAt(order[0],
                  QString::fromStdString("Datei " + order[0] + " kann nicht geöffnet werden."));
  EXPECT_EQ(ReadFile(order[0]), "alt\n");
}

TEST_F(ReplaceFailureTest, AFileLargerThanTheFileSizeLimitAllows) {
  const auto order = Prepare(2);
  WriteFile(order[1], std::string(3000, 'a'));
  {
    const test_support::FileSizeLimit limit(4096);
    Replace("a", "bb", true, false);  // 3000 bytes grow to 6000
  }
  ExpectStoppedAt(order[1], "Stream-Write-Fehler.");
  EXPECT_EQ(ReadFile(order[1]), std::string(3000, 'a'));
  EXPECT_EQ(ReadFile(order[0]), "bblt\r\n");
  // The replacements made in the failing file's buffer count.
  EXPECT_EQ(form_->ErsLabel->text(), "3001");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    EXPECT_TRUE(entry.path() == order[0] || entry.path() == order[1] ||
                entry.path().filename() == "config")
        << entry.path();
}

TEST_F(ReplaceFailureTest, AFileOfAnotherUserThatWeMayOnlyRead) {
  // Prepared by the test script as root before the suite drops its privileges.
  const char* foreign = getenv("TRAMSEL_FOREIGN_FILE");
  if (geteuid() == 0 || !foreign) GTEST_SKIP() << "needs an unprivileged run";
  const std::string before = ReadFile(foreign);
  form_->ListBox1->Lines()->Append(foreign);
  form_->ListBox1->Lines()->EndAppending();
  form_->AnzahlLabel->SetTag(1);
  Replace("a", "b", true, false);
  ExpectStoppedAt(foreign, QString::fromStdString(std::string("Datei ") + foreign +
                                                  " kann nicht erstellt werden."));
  EXPECT_EQ(ReadFile(foreign), before);
}

TEST_F(ReplaceFailureTest, AFileOverTheCapacity) {
  const auto order = Prepare(1);
  const std::string big = root_ + "/big.txt";
  WriteFile(big, "");
  std::filesystem::resize_file(big, kTextCapacity + 1);  // sparse
  form_->ListBox1->Lines()->Clear();
  form_->ListBox1->Lines()->Append(big);
  form_->ListBox1->Lines()->EndAppending();
  form_->AnzahlLabel->SetTag(1);
  Replace("alt", "neu", true, false);
  ExpectStoppedAt(big, "Text überschreitet Memo-Kapazität.");
  EXPECT_EQ(std::filesystem::file_size(big), kTextCapacity + 1);
}

// The files after a failing one were read and edited ahead into unnamed new files: the failure
// leaves them untouched on disk, their access times included, with no file and no open
// descriptor left. A failure at the load (a lock of another program) and one at the save (the
// file-size limit) alike.
TEST_F(ReplaceFailureTest, AFailureWhileWorkIsDoneAheadLeavesTheLaterFilesUntouched) {
  for (const bool atTheSave : {false, true}) {
    SCOPED_TRACE(atTheSave ? "at the save" : "at the load");
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      if (entry.path().filename() != "config") std::filesystem::remove(entry.path());
    const auto order = Prepare(20);
    const std::string& failing = order[6];
    if (atTheSave) WriteFile(failing, std::string(3000, 'a'));
    for (const std::string& path : order) {
      const timespec times[2] = {{1'000'000'000, 0}, {2'000'000'000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    auto fingerprint = [](const std::string& path) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) return std::string("<missing>");
      const int fd = open(path.c_str(), O_RDONLY | O_NOATIME);
      char bytes[4096];
      const ssize_t n = fd >= 0 ? read(fd, bytes, sizeof bytes) : -1;
      if (fd >= 0) close(fd);
      return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
             std::to_string(st.st_atim.tv_sec) + " " +
             std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    };
    std::vector<std::string> before;
    for (const std::string& path : order) before.push_back(fingerprint(path));
    const auto entries = std::distance(std::filesystem::directory_iterator(root_),
                                       std::filesystem::directory_iterator());
    const auto descriptors = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator());
    errors_.clear();

    if (atTheSave) {
      const test_support::FileSizeLimit limit(4096);
      Replace("a", "bb", true, false);  // 3000 bytes grow to 6000
    } else {
      const test_support::LockInOtherProcess lock(failing);
      ASSERT_TRUE(lock.Locked());
      Replace("a", "bb", true, false);
    }
    ExpectStoppedAt(failing, atTheSave ? QStringLiteral("Stream-Write-Fehler.")
                                       : QString::fromStdString("Datei " + failing +
                                                                " kann nicht geöffnet werden."));
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i < 6)
        EXPECT_EQ(ReadFile(order[i]), "bblt\r\n");
      else
        EXPECT_EQ(fingerprint(order[i]), before[i]) << order[i];
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_),
                            std::filesystem::directory_iterator()),
              entries);
    // The replaced files are closed by a thread of their own, soon after.
    auto open = [] {
      return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                           std::filesystem::directory_iterator());
    };
    for (int i = 0; i < 500 && open() != descriptors; ++i) QTest::qWait(10);
    EXPECT_EQ(open(), descriptors);
  }
}

TEST_F(ReplaceFailureTest, AReplacementThatNeverEnds) {
  const auto order = Prepare(1);
  WriteFile(order[0], "aab");
  Replace("ab", "bbaa", true, false);
  // The bound on one file's replacements: its length plus 2^20.
  ExpectStoppedAt(order[0],
                  "Die Ersetzung wird abgebrochen: sie bräuchte mehr als 1048579 Ersetzungen.");
  EXPECT_EQ(ListLines(), order);
  EXPECT_EQ(ReadFile(order[0]), "aab");
}

// Under a window manager: the preview's designed size is its outer size, frame included, at
// its designed place; the user's later size is kept.
const Scene previewUnderWindowManager("preview under a window manager", [] {
  const std::string root = TempFolder();
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  WriteFile(root + "/a.txt", "a");
  CreateForms();
  Form1->show();
  if (!QTest::qWaitForWindowExposed(Form1)) ReportFact("error", "the main window is not shown");
  Form1->DirectoryListBox1->SetDirectory(root);
  QTest::keyClicks(Form1->Edit1, "txt");
  QTest::mouseClick(Form1->Button4, Qt::LeftButton);
  const auto select = [] {
    const QRect row = Form1->ListBox1->visualRect(Form1->ListBox1->model()->index(0, 0));
    QTest::mouseClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    if (!QTest::qWaitForWindowExposed(Form2)) ReportFact("error", "the preview is not shown");
  };
  const auto outer = [] {
    const QRect r = Form2->frameGeometry();
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
  };
  // The frame comes with the window manager's answer, the size with the next one.
  select();
  (void)QTest::qWaitFor([] { return Form2->frameGeometry().size() == QSize(435, 540); }, 5000);
  QTest::qWait(200);
  ReportFact("framed", Form2->frameGeometry() != Form2->geometry() ? "yes" : "no");
  ReportFact("outer", outer());
  QTest::mouseClick(Form2->BitBtn1, Qt::LeftButton);
  select();
  QTest::qWait(200);
  ReportFact("outer shown again", outer());
  DestroyForms();
  std::filesystem::remove_all(root);
});

TEST(PreviewWindowTest, HasItsOuterSizeAtItsPlaceUnderAWindowManager) {
  const ChildRun run = RunScene("preview under a window manager", {}, UnderWindowManager());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
  // Without a frame the test would prove nothing.
  ASSERT_EQ(run.facts.at("framed"), "yes") << run.output;
  EXPECT_EQ(run.facts.at("outer"), "287,261 435x540") << run.output;
  EXPECT_EQ(run.facts.at("outer shown again"), "287,261 435x540") << run.output;
}

}  // namespace
}  // namespace tramsel::app::testing
