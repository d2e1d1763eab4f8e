// The main window as a user meets it: start state, command state, Enter, the search and the
// error box.
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app/dispatch.h"
#include "app_fixture.h"
#include "child_process.h"
#include "core/extension.h"

namespace tramsel::app::testing {
namespace {

using MainWindowTest = AppTest;

// Checks a freshly created form before any input. Button1 and Button2 start off because they need
// a filled list and filled edits. Button4 can be clicked at once but is not the default button
// until something is typed into Edit1.
TEST_F(MainWindowTest, StartsWithOnlyTheMainWindowAndNothingToRun) {
  form_->show();
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_EQ(form_->windowTitle(), "Tool zum Umbennen und Ersetzen in Unterverzeichnissen");
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_FALSE(form_->Button2->isEnabled());
  EXPECT_TRUE(form_->Button4->isEnabled());
  EXPECT_FALSE(form_->Button4->isDefault());
  EXPECT_EQ(form_->AnzahlLabel->text(), "0");
  EXPECT_EQ(form_->ErsLabel->text(), "0");
  EXPECT_EQ(form_->ListBox1->Lines()->Size(), 0u);
  // The directory list opens at the root of the file system that holds the working folder.
  char* cwd = getcwd(nullptr, 0);
  EXPECT_EQ(form_->DirectoryListBox1->Directory(), MountOf(cwd, MountPoints()));
  // getcwd with a null buffer allocates its result with malloc, so the test owns the string and
  // frees it once MountOf has read it.
  free(cwd);
  EXPECT_EQ(form_->focusWidget(), form_->DirectoryListBox1);
}

TEST_F(MainWindowTest, ShowsEveryCaption) {
  const std::pair<const char*, const char*> captions[] = {
      {"BitBtn1", "OK"},
      {"Button1", "Ändern !"},
      {"Button2", "Ersetzen !"},
      {"Button4", "Dateien suchen"},
      {"BitBtn2", "Info ..."},
      {"CheckBox1", "Leerzeilen entfernen"},
      {"CheckBox2", "Groß-/Kleinschreibung beachten"},
      {"Label1", "Hauptverzeichnis auswählen:"},
      {"Label2", "in diesem Verzeichnis und allen Unterverzeichnissen:"},
      {"Label5", "in allen Dateien mit Endung"},
      {"Label8", "Anzahl Dateien:"},
      {"Label9", "Anzahl Ersetzungen:"},
      {"Label4", "nach"},
      {"Label6", "ersetze"},
      {"Label7", "durch"},
  };
  for (const auto& [name, caption] : captions) {
    QWidget* w = form_->findChild<QWidget*>(name);
    // ASSERT leaves the whole test at the first missing widget, so the captions after it in the
    // table go unchecked.
    ASSERT_NE(w, nullptr) << name;
    QString text;
    // Push buttons and check boxes share the base QAbstractButton, so one cast serves both. A
    // widget that is neither a button nor a label leaves the text empty and fails the comparison,
    // since no caption in the table is empty.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    EXPECT_EQ(text, QString::fromUtf8(caption)) << name;
  }
  // A QGroupBox has a title rather than a text and is neither a button nor a label, so these two
  // cannot go through the table.
  EXPECT_EQ(form_->GroupBox1->title(), "Datei-Endungen ändern");
  EXPECT_EQ(form_->GroupBox2->title(), "Textersetzung vornehmen");
}

// One row: the state before, one user action, the command state after.
struct CommandCase {
  const char* name;
  bool listFilled;
  const char *edit2, *edit4, *edit5;
  // Forced onto the buttons just before the action, even where the edits would call for something
  // else. Only so can a row tell a handler that leaves a button alone from one that works its
  // state out again.
  bool button1Before, button2Before;
  std::function<void(TForm1*)> action;
  bool button1, button2, isDefault;
};

// Sends real key events, so the edit reports a change made by the user. Text already there stays:
// "a" becomes "ax", and an empty edit becomes filled.
void Type(QLineEdit* edit) { QTest::keyClicks(edit, "x"); }
void Clear(QLineEdit* edit) {
  // With everything selected, one Backspace empties the edit in a single change, so the handler
  // sees no half-cleared text in between.
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
}

// Button1 follows Edit2 and the list. Button2 is switched only when the list is filled and the
// other of Edit4 and Edit5 has text; otherwise it keeps its state. For example, with a filled
// list, an empty Edit5 and Button2 forced on, typing into Edit4 leaves it on, while clearing Edit4
// with Edit5 at "a" turns it off. Typing into Edit1 touches neither button and makes Button4 the
// default.
TEST_F(MainWindowTest, CommandStateFollowsTheEditsExactly) {
  const CommandCase cases[] = {
      {"Edit2 typed, list empty", false, "", "", "", true, false, [](TForm1* f) { Type(f->Edit2); },
       false, false, false},
      {"Edit2 typed, list filled", true, "", "", "", false, false,
       [](TForm1* f) { Type(f->Edit2); }, true, false, false},
      {"Edit2 cleared, list filled", true, "a", "", "", true, false,
       [](TForm1* f) { Clear(f->Edit2); }, false, false, false},
      {"Edit4 typed, list empty keeps off", false, "", "", "a", false, false,
       [](TForm1* f) { Type(f->Edit4); }, false, false, false},
      {"Edit4 typed, list empty keeps on", false, "", "", "a", false, true,
       [](TForm1* f) { Type(f->Edit4); }, false, true, false},
      {"Edit4 cleared, list empty keeps on", false, "", "a", "a", false, true,
       [](TForm1* f) { Clear(f->Edit4); }, false, true, false},
      {"Edit4 typed, Edit5 empty keeps on", true, "", "", "", false, true,
       [](TForm1* f) { Type(f->Edit4); }, false, true, false},
      {"Edit4 typed, Edit5 empty keeps off", true, "", "", "", false, false,
       [](TForm1* f) { Type(f->Edit4); }, false, false, false},
      {"Edit4 typed, Edit5 filled", true, "", "", "a", false, false,
       [](TForm1* f) { Type(f->Edit4); }, false, true, false},
      {"Edit4 cleared, Edit5 filled", true, "", "a", "a", false, true,
       [](TForm1* f) { Clear(f->Edit4); }, false, false, false},
      {"Edit5 typed, Edit4 empty keeps on", true, "", "", "", false, true,
       [](TForm1* f) { Type(f->Edit5); }, false, true, false},
      {"Edit5 typed, Edit4 filled", true, "", "a", "", false, false,
       [](TForm1* f) { Type(f->Edit5); }, false, true, false},
      {"Edit5 cleared, Edit4 filled", true, "", "a", "a", false, true,
       [](TForm1* f) { Clear(f->Edit5); }, false, false, false},
      {"Edit5 cleared, list empty keeps on", false, "", "a", "a", false, true,
       [](TForm1* f) { Clear(f->Edit5); }, false, true, false},
      {"Edit1 typed makes the search default", true, "a", "a", "a", true, false,
       [](TForm1* f) { Type(f->Edit1); }, true, false, true},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New forms for each row, so that a default button or a list line from the row before cannot
    // decide this one. The fixture's pointer must then be set again, as the form it named is gone.
    DestroyForms();
    CreateForms();
    form_ = Form1;
    form_->Edit2->setText(c.edit2);
    form_->Edit4->setText(c.edit4);
    form_->Edit5->setText(c.edit5);
    if (c.listFilled) {
      // The test writes no such file: the command state depends on the list having a line, not on
      // what the line names.
      form_->ListBox1->Lines()->Append(root_ + "/a.txt");
      form_->ListBox1->Lines()->EndAppending();
    }
    // Comes after the edits and the list are filled, because setText emits change signals whose
    // handlers may switch the buttons. Set any earlier, the forced state could be lost before the
    // action runs.
    form_->Button1->setEnabled(c.button1Before);
    form_->Button2->setEnabled(c.button2Before);
    c.action(form_);
    EXPECT_EQ(form_->Button1->isEnabled(), c.button1);
    EXPECT_EQ(form_->Button2->isEnabled(), c.button2);
    EXPECT_EQ(form_->Button4->isDefault(), c.isDefault);
  }
}

// Unlike typing, a finished search sets both buttons outright: Button1 needs a hit and a filled
// Edit2, Button2 a hit and both Edit4 and Edit5. The form is shared by the rows, so the last one,
// where "doc" matches nothing, must turn off both buttons that the row before left on.
TEST_F(MainWindowTest, SearchSettlesTheCommandState) {
  WriteFile(root_ + "/tree/a.txt", "a");
  struct Row {
    const char *extension, *edit2, *edit4, *edit5;
    bool button1, button2;
  } rows[] = {
      {"txt", "", "a", "b", false, true},     {"txt", "bak", "", "b", true, false},
      {"txt", "bak", "a", "", true, false},   {"txt", "bak", "a", "b", true, true},
      {"doc", "bak", "a", "b", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.extension + std::string(" ") + r.edit2 + "|" + r.edit4 + "|" + r.edit5);
    form_->Edit2->setText(r.edit2);
    form_->Edit4->setText(r.edit4);
    form_->Edit5->setText(r.edit5);
    Search(root_ + "/tree", r.extension);
    EXPECT_EQ(form_->Button1->isEnabled(), r.button1);
    EXPECT_EQ(form_->Button2->isEnabled(), r.button2);
    EXPECT_FALSE(form_->Button4->isDefault());
  }
}

TEST_F(MainWindowTest, EnterPressesTheDefaultButtonUntilTheSearchHasRun) {
  WriteFile(root_ + "/a.txt", "a");
  std::filesystem::create_directories(root_ + "/sub");
  form_->show();
  form_->DirectoryListBox1->SetDirectory(root_);
  // Typed rather than set, since it is typing into Edit1 that makes Button4 the default, and
  // Return depends on that.
  QTest::keyClicks(form_->Edit1, "txt");
  QTest::keyClick(form_->Edit1, Qt::Key_Return);
  EXPECT_EQ(ListLines(), std::vector<std::string>{root_ + "/a.txt"});
  EXPECT_FALSE(form_->Button4->isDefault());

  // No default button: Enter in the directory list opens the highlighted folder.
  form_->DirectoryListBox1->setCurrentRow(form_->DirectoryListBox1->count() - 1);
  QTest::keyClick(form_->DirectoryListBox1, Qt::Key_Return);
  EXPECT_EQ(form_->DirectoryListBox1->Directory(), root_ + "/sub");

  // Default again: Enter in the directory list searches instead of opening.
  form_->DirectoryListBox1->SetDirectory(root_);
  QTest::keyClicks(form_->Edit1, "x");
  ASSERT_TRUE(form_->Button4->isDefault());
  form_->DirectoryListBox1->setCurrentRow(form_->DirectoryListBox1->count() - 1);
  QTest::keyClick(form_->DirectoryListBox1, Qt::Key_Return);
  EXPECT_EQ(form_->DirectoryListBox1->Directory(), root_);
  // The search takes the default away when it finishes, so this shows that Enter did run it, while
  // the unchanged directory shows that the row was not opened.
  EXPECT_FALSE(form_->Button4->isDefault());

  // A focused button takes Enter itself, and modifiers keep Enter from the default button.
  QTest::keyClicks(form_->Edit1, "x");
  // Edit1 has grown past "txt" and no longer matches a.txt, so the list gets its line by hand.
  // This comes before Edit2 is set, because filling Edit2 with an empty list would leave Button1
  // off and its Enter without effect.
  form_->ListBox1->Lines()->Append(root_ + "/a.txt");
  form_->ListBox1->Lines()->EndAppending();
  form_->Edit2->setText("bak");
  QTest::keyClick(form_->Edit1, Qt::Key_Return, Qt::ShiftModifier);
  // Still being the default is the evidence that no search ran, since a finished search would have
  // cleared it. The same check after Button1's Enter shows that the key renamed a.txt and did not
  // reach Button4 as well.
  EXPECT_TRUE(form_->Button4->isDefault());
  QTest::keyClick(form_->Button1, Qt::Key_Return);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/a.bak"));
  EXPECT_TRUE(form_->Button4->isDefault());
}

TEST_F(MainWindowTest, SingleClickHighlightsAndDoubleClickOpens) {
  // Created in the order b, a, so that a listing in order of creation would not pass for a sorted
  // one.
  std::filesystem::create_directories(root_ + "/b");
  std::filesystem::create_directories(root_ + "/a");
  std::filesystem::create_directories(root_ + "/.hidden");
  form_->show();
  DirectoryListBox* dirs = form_->DirectoryListBox1;
  dirs->SetDirectory(root_);
  // The path from the root down, then the subfolders sorted by name.
  ASSERT_GE(dirs->count(), 3);
  // Counted from the end, because the number of path rows above the subfolders depends on how deep
  // the temporary folder lies.
  EXPECT_EQ(dirs->item(dirs->count() - 2)->text().trimmed(), "a");
  EXPECT_EQ(dirs->item(dirs->count() - 1)->text().trimmed(), "b");
  EXPECT_EQ(dirs->item(0)->text(), "/");

  // Item rectangles are in viewport coordinates, which is why the mouse events go to the viewport.
  // The rectangle stays valid for the double click because the single click changes only the
  // highlight, not the rows.
  const QRect row = dirs->visualItemRect(dirs->item(dirs->count() - 1));
  QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(dirs->Directory(), root_);
  QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(dirs->Directory(), root_ + "/b");
}

TEST_F(MainWindowTest, AnUnreadableFolderShowsTheErrorAndKeepsThePrevious) {
  form_->DirectoryListBox1->SetDirectory(root_);
  form_->DirectoryListBox1->setCurrentRow(0);
  Dispatch([this] { form_->DirectoryListBox1->SetDirectory(root_ + "/missing"); });
  // An ASSERT, since the next line reads the first message and would run past the end of an empty
  // vector.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].contains("kann nicht geöffnet werden")) << errors_[0].toStdString();
  EXPECT_EQ(form_->DirectoryListBox1->Directory(), root_);
}

// The start folder is the drive's root; where that cannot be read, the nearest folder on the
// way to the working directory that can. With none, the search refuses instead of walking
// from somewhere else.
TEST_F(MainWindowTest, TheStartFolderIsAFolderThatOpens) {
  const std::string drive = root_ + "/drive";
  WriteFile(drive + "/a/b/c.txt", "x");
  struct Case {
    const char* name;
    std::string root;
    std::vector<std::string> unreadable;  // folders the user may pass but not list
    std::string opened;                   // empty: none
  };
  const Case cases[] = {
      {"the root opens", drive, {}, drive},
      {"the root cannot be read", drive, {drive}, drive + "/a"},
      {"neither the root nor the next", drive, {drive, drive + "/a"}, drive + "/a/b"},
      {"the root has gone", root_ + "/gone", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.unreadable.empty() && geteuid() == 0) continue;  // root reads every folder
    // Mode 0311 drops the read bit but keeps the execute bit: listing the folder fails while paths
    // through it still resolve. That lets the list box get to "/a" below a drive it cannot read.
    for (const auto& folder : c.unreadable) chmod(folder.c_str(), 0311);
    errors_.clear();
    Dispatch([&] { form_->DirectoryListBox1->OpenStartFolder(c.root, drive + "/a/b"); });
    // Readable again before the search, which has to walk these folders. Whether it starts at the
    // drive, at "/a" or at "/a/b", it then reaches the same c.txt, so one expected list serves the
    // three cases that open a folder.
    for (const auto& folder : c.unreadable) chmod(folder.c_str(), 0755);

    // The message names the requested root and comes once, however many folders were tried. With
    // both the drive and "/a" unreadable, the user still reads of the drive alone.
    const QString failure =
        QString::fromStdString("Verzeichnis " + c.root + " kann nicht geöffnet werden.");
    EXPECT_EQ(errors_, c.root == c.opened ? std::vector<QString>{} : std::vector<QString>{failure});
    // Edit1 keeps its text from the case before, so without the clear the second case would search
    // for "txttxt".
    form_->Edit1->clear();
    QTest::keyClicks(form_->Edit1, "txt");
    // Drops the message from opening, so that what is found below comes from the click on the
    // search button.
    errors_.clear();
    QTest::mouseClick(form_->Button4, Qt::LeftButton);
    if (c.opened.empty()) {
      EXPECT_EQ(form_->DirectoryListBox1->count(), 0);
      EXPECT_EQ(errors_, std::vector<QString>{failure});
      // An earlier case has left c.txt in the list, so the refused search must also have emptied
      // it and set the count back to zero.
      EXPECT_TRUE(ListLines().empty());
      EXPECT_EQ(Count(), "0");
      EXPECT_FALSE(QGuiApplication::overrideCursor());
    } else {
      EXPECT_EQ(form_->DirectoryListBox1->Directory(), c.opened);
      EXPECT_TRUE(errors_.empty());
      EXPECT_EQ(ListLines(), std::vector<std::string>{drive + "/a/b/c.txt"});
    }
  }
}

TEST_F(MainWindowTest, TheDirectoryListShowsThePathFromItsDrivesRoot) {
  std::filesystem::create_directories(root_ + "/drive/a/b/c");
  form_->show();
  DirectoryListBox* dirs = form_->DirectoryListBox1;
  // The second drive is an ordinary folder declared as one, which tests the choice of root without
  // mounting anything. It lies below "/", so both entries contain the opened folder and the longer
  // one has to win.
  dirs->SetDrives({"/", root_ + "/drive"});
  dirs->SetDirectory(root_ + "/drive/a/b");
  // Each row is a folder's name at its level (drawn indented).
  std::vector<QString> rows;
  for (int i = 0; i < dirs->count(); ++i)
    rows.push_back(dirs->item(i)->text() + "@" + QString::number(dirs->Level(i)));
  // Only the level 0 row carries a full path. Below it come the folders down to the open one, "b",
  // and then its subfolder "c" one level deeper.
  EXPECT_EQ(rows, (std::vector<QString>{QString::fromStdString(root_ + "/drive@0"), "a@1", "b@2",
                                        "c@3"}));
  // The drive's root row opens the root.
  QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {},
                     dirs->visualItemRect(dirs->item(0)).center());
  EXPECT_EQ(dirs->Directory(), root_ + "/drive");
  // The root row and its one subfolder "a"; the deeper rows went when the root was opened.
  EXPECT_EQ(dirs->count(), 2);

  // A folder on the root file system shows its path from "/".
  dirs->SetDirectory(root_);
  EXPECT_EQ(dirs->item(0)->text(), "/");
}

TEST_F(MainWindowTest, PickingADriveOpensTheFolderLastOpenedOnIt) {
  // Two folders stand in for drives beside the root.
  const std::string a = root_ + "/a", b = root_ + "/b";
  std::filesystem::create_directories(a + "/x/y");
  std::filesystem::create_directories(b + "/z");
  form_->show();
  DriveComboBox* drives = form_->DriveComboBox1;
  DirectoryListBox* dirs = form_->DirectoryListBox1;
  // The order given here is the order of the entries, and the steps rely on it: Down leads from a
  // to b, Up from b back to a, and Home to "/".
  drives->SetDrives({"/", a, b});
  drives->setFocus();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string drive, directory;
  };
  // The steps build on one another and cannot be reordered. Picking b the first time opens its
  // root because nothing on it was opened before; after "z" has been opened there, picking b again
  // leads to "z". Likewise a returns to "x/y" even when reached from "/".
  const Step steps[] = {
      {"a folder opened on a", [&] { dirs->SetDirectory(a + "/x/y"); }, a, a + "/x/y"},
      {"b picked, never opened", [&] { QTest::keyClick(drives, Qt::Key_Down); }, b, b},
      {"a folder opened on b", [&] { dirs->SetDirectory(b + "/z"); }, b, b + "/z"},
      {"a picked again", [&] { QTest::keyClick(drives, Qt::Key_Up); }, a, a + "/x/y"},
      {"b picked again", [&] { QTest::keyClick(drives, Qt::Key_Down); }, b, b + "/z"},
      {"the root picked", [&] { QTest::keyClick(drives, Qt::Key_Home); }, "/", "/"},
      {"a picked from the root", [&] { QTest::keyClick(drives, Qt::Key_Down); }, a, a + "/x/y"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(drives->Drive(), step.drive);
    EXPECT_EQ(drives->currentText(), QString::fromStdString(step.drive));
    EXPECT_EQ(dirs->Directory(), step.directory);
    // The path shows from the drive's root down.
    EXPECT_EQ(dirs->item(0)->text(), QString::fromStdString(step.drive));
  }
  EXPECT_TRUE(errors_.empty());
}

// Run in a child inside a mount namespace of its own, where TRAMSEL_TEST_DRIVE is a file
// system mounted for it: a real drive besides the root.
const testing::Scene directoryListOnADrive("directory list on a drive", [] {
  // The scene must be started with this variable set, as a std::string cannot be built from the
  // null pointer getenv gives for a missing one.
  const std::string drive = getenv("TRAMSEL_TEST_DRIVE");
  std::filesystem::create_directories(drive + "/a/b");
  // A scene runs without the fixture, so it creates and destroys the forms itself. It calls no
  // SetDrives either: the drive has to be found from what is really mounted.
  CreateForms();
  Dispatch([&] { Form1->DirectoryListBox1->SetDirectory(drive + "/a"); });
  std::string rows;
  for (int i = 0; i < Form1->DirectoryListBox1->count(); ++i)
    rows += Form1->DirectoryListBox1->item(i)->text().toStdString() + "@" +
            std::to_string(Form1->DirectoryListBox1->Level(i)) + "|";
  testing::ReportFact("rows", rows);
  testing::ReportFact("drive", Form1->DriveComboBox1->currentText().toStdString());
  DestroyForms();
});

TEST_F(MainWindowTest, TheDirectoryListStartsAtTheRootOfAMountedFileSystem) {
  // A trial run of the same unshare options: a new user namespace with the user mapped to root,
  // and a new mount namespace. It fails where the tool is missing or the kernel refuses, and the
  // test is then skipped instead of failing.
  if (system("unshare -Urm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this system lets no user mount a file system of its own";
  const std::string drive = root_ + "/mnt";
  std::filesystem::create_directories(drive);
  // The first word after the sh script becomes $0, here the mount point, and the words that follow
  // become $@, the command to run. exec starts it in the shell's place inside the namespace, so it
  // sees the tmpfs, and the mount disappears with the last process there. The folder must exist
  // beforehand to be mounted on.
  const testing::ChildRun run = testing::RunScene(
      "directory list on a drive", {"TRAMSEL_TEST_DRIVE=" + drive},
      {"unshare", "-Urm", "sh", "-c", "mount -t tmpfs tramsel \"$0\" && exec \"$@\"", drive});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.facts.at("rows"), drive + "@0|a@1|b@2|") << run.output;
  EXPECT_EQ(run.facts.at("drive"), drive) << run.output;
}

TEST_F(MainWindowTest, ListFollowsTheWindowWidth) {
  // Shown first, because Qt holds back the resize event of a hidden window until it is shown, and
  // the list would not have followed yet.
  form_->show();
  const QRect before = form_->ListBox1->geometry();
  form_->resize(form_->width() + 100, form_->height());
  const QRect after = form_->ListBox1->geometry();
  EXPECT_EQ(after.width(), before.width() + 100);
  EXPECT_EQ(after.left(), before.left());
  EXPECT_EQ(after.height(), before.height());
  // A fixed place and size, unmoved by the extra 100 pixels that the list box took up.
  EXPECT_EQ(form_->Button4->geometry(), QRect(242, 270, 105, 25));
}

TEST_F(MainWindowTest, SearchListsTheTreeInOrderWithItsCount) {
  // One rule for each file: a plain match, an ending in capitals that still matches, "htm" which
  // is not "html", a folder with a leading dot that is passed over, and a name whose byte E9 is
  // not valid UTF-8.
  WriteFile(root_ + "/t/r1.html", "");
  WriteFile(root_ + "/t/A/a1.HTML", "");
  WriteFile(root_ + "/t/A/skip.htm", "");
  WriteFile(root_ + "/t/.git/hidden.html", "");
  WriteFile(root_ + "/t/caf\xE9.html", "");
  // A leftover number from an earlier replacement, so that the "0" checked below shows the search
  // resetting it rather than a label nobody touched.
  form_->ErsLabel->SetTag(7);
  form_->ErsLabel->ShowTag();
  Search(root_ + "/t", "html");
  std::vector<std::string> lines = ListLines();
  // Files within one folder come in whatever order the file system gives, so the contents are
  // compared sorted. The one order that holds, files before subfolders, is checked on the unsorted
  // list.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{root_ + "/t/A/a1.HTML", root_ + "/t/caf\xE9.html",
                                             root_ + "/t/r1.html"}));
  // Files of a folder come before those of its subfolders.
  EXPECT_EQ(ListLines().back(), root_ + "/t/A/a1.HTML");
  EXPECT_EQ(Count(), "3");
  EXPECT_EQ(form_->ErsLabel->text(), "0");
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  // A name that is not UTF-8 is shown decoded, and the entry keeps its bytes.
  const QStringList shown = [&] {
    QStringList all;
    for (int i = 0; i < form_->ListBox1->model()->rowCount(); ++i)
      all << form_->ListBox1->model()->index(i, 0).data().toString();
    return all;
  }();
  EXPECT_TRUE(shown.contains(QString::fromStdString(root_) + QString::fromUtf8("/t/café.html")));
}

TEST_F(MainWindowTest, AListThatRefusesALineStopsTheSearch) {
  for (const char* name : {"a", "b", "c"}) WriteFile(root_ + "/" + name + ".txt", "");
  // With Edit2 filled, a completed search would turn Button1 on. Its staying off below therefore
  // shows that the command state was not settled.
  form_->Edit2->setText("bak");
  // Room for two of the three files: the third is refused, the two already listed stay, and the
  // count shows 2.
  form_->ListBox1->Lines()->SetMaxLines(2);
  Search(root_, "txt");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Zeile kann nicht eingefügt werden.");
  EXPECT_EQ(form_->ListBox1->Lines()->Size(), 2u);
  EXPECT_EQ(Count(), "2");
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  // The command state stays as it was before the search.
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button4->isDefault());
}

// The period depends on the last character's code: above that of "." (0x2E) one is added,
// otherwise not. So "!" (0x21), "," (0x2C) and a space (0x20) end the text as they are, while "?"
// (0x3F), ":" (0x3A) and digits get one. An empty message stays empty. In paths, valid UTF-8
// sequences are read as such and stray bytes as Latin-1: C3 BC gives "ü", but FF C3 gives "ÿÃ".
TEST(ErrorBoxTest, AppendsAPeriodAfterCharactersAboveIt) {
  const std::pair<std::string, QString> rows[] = {
      {"Datei x kann nicht geöffnet werden", "Datei x kann nicht geöffnet werden."},
      {"Fertig.", "Fertig."},
      {"Halt!", "Halt!"},
      {"Liste,", "Liste,"},
      {"a-", "a-"},
      {"(a)", "(a)"},
      {"Frage?", "Frage?."},
      {"Wert:", "Wert:."},
      {"12", "12."},
      {"leer ", "leer "},
      {"", ""},
      {"Straße", "Straße."},
      // Only a path's bytes are decoded for display; the words around it stay as written.
      {"Datei /a/caf\xE9.txt kann nicht geöffnet werden",
       "Datei /a/café.txt kann nicht geöffnet werden."},
      {"Verzeichnis /M\xC3\xBCller-\xE9 kann nicht geöffnet werden",
       "Verzeichnis /Müller-é kann nicht geöffnet werden."},
      {"nach /x/\xFF\xC3 kann nicht geschrieben werden",
       "nach /x/ÿÃ kann nicht geschrieben werden."},
  };
  for (const auto& [message, shown] : rows) EXPECT_EQ(ErrorBoxText(message), shown) << message;
}

// A name that is not UTF-8 in each message that names a path: the German words stay whole.
TEST_F(MainWindowTest, ErrorBoxesDecodeOnlyThePath) {
  const std::string name = "caf\xE9";
  const QString shown = QString::fromStdString(root_) + QString::fromUtf8("/café");
  struct Case {
    const char* name;
    std::function<void()> act;
    QString message;
  };
  // The actions look up rows and rectangles when they run, not here, since the list is still empty
  // at this point and is filled inside the loop.
  const Case cases[] = {
      {"selecting a file that has gone",
       [&] {
         const QRect row = form_->ListBox1->visualRect(form_->ListBox1->model()->index(0, 0));
         QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
       },
       "Datei " + shown + ".txt kann nicht geöffnet werden."},
      {"replacing in a file that has gone",
       [&] {
         // With a file listed, filling the second of the two edits turns Button2 on; a disabled
         // button would ignore the click.
         form_->Edit5->setText("a");
         form_->Edit4->setText("b");
         QTest::mouseClick(form_->Button2, Qt::LeftButton);
       },
       "Datei " + shown + ".txt kann nicht geöffnet werden."},
      {"opening a folder that has gone",
       [&] {
         DirectoryListBox* dirs = form_->DirectoryListBox1;
         const QRect row = dirs->visualItemRect(dirs->item(dirs->count() - 1));
         QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, row.center());
       },
       "Verzeichnis " + shown + " kann nicht geöffnet werden."},
  };
  form_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the round before deleted both. The search must run while
    // they exist, so that the lists still offer the names once they are gone.
    std::filesystem::create_directories(root_ + "/" + name);
    WriteFile(root_ + "/" + name + ".txt", "a");
    Search(root_, "txt");
    // The list and the directory list show the name decoded too.
    EXPECT_EQ(form_->ListBox1->model()->index(0, 0).data().toString(), shown + ".txt");
    EXPECT_EQ(
        form_->DirectoryListBox1->item(form_->DirectoryListBox1->count() - 1)->text().trimmed(),
        QString::fromUtf8("café"));
    std::filesystem::remove(root_ + "/" + name + ".txt");
    std::filesystem::remove(root_ + "/" + name);
    errors_.clear();
    c.act();
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], c.message);
  }
}

// Texts are shown as typed: no markup in the error box, no placeholder in the caption.
TEST_F(MainWindowTest, PathsShowAsTypedInTheErrorBoxAndTheCaption) {
  // Without the hook a real QMessageBox opens, which is what this test has to look at.
  SetErrorBoxHook(nullptr);
  const QString message =
      QString::fromUtf8("Datei /x/<b>fett</b> & co kann nicht geöffnet werden.");
  bool inspected = false;
  // Queued before ShowError, which blocks in the box's own event loop; the timer fires inside that
  // loop, when the box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // The name Qt itself gives to the label that holds a message box's text.
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), message);
    EXPECT_EQ(box->windowTitle(), "Tramsel");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->buttons().size(), 1);
    inspected = true;
    // Comes last: the click closes the box and lets ShowError return.
    box->buttons().first()->click();
  });
  // A failed ASSERT in the lambda above leaves only the lambda, with the box still open and
  // ShowError still waiting. After five seconds this timer closes it, so the test fails instead of
  // hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  guard.start(5000);
  ShowError("Datei /x/<b>fett</b> & co kann nicht geöffnet werden");
  EXPECT_TRUE(inspected);
  // Puts messages back into errors_, which the rest of the test checks.
  SetErrorBoxHook([this](const QString& text) { errors_.push_back(text); });

  // The preview's caption: after a selection and during a batch.
  const std::string path = root_ + "/a[*]b [*][*].txt";
  WriteFile(path, "alt");
  Search(root_, "txt");
  form_->show();
  const QRect row = form_->ListBox1->visualRect(form_->ListBox1->model()->index(0, 0));
  QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
  ASSERT_TRUE(Form2->isVisible());
  EXPECT_EQ(Form2->windowHandle()->title(), QString::fromStdString(path));
  // Overwrites the caption left by the selection, so that the check after the batch can pass only
  // if the batch sets it again.
  Form2->setWindowTitle("Form2");
  form_->Edit5->setText("alt");
  form_->Edit4->setText("neu");
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  EXPECT_EQ(Form2->windowHandle()->title(), QString::fromStdString(path));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(MainWindowTest, AFailedHandlerShowsTheBoxAndTheNextCommandWorks) {
  WriteFile(root_ + "/a.txt", "x");
  Search(root_, "txt");
  std::filesystem::remove(root_ + "/a.txt");
  // The click then lands on a row that is already current. The single message expected below
  // covers both steps, so the failure must not be reported twice.
  form_->ListBox1->setCurrentIndex(form_->ListBox1->model()->index(0, 0));
  const QRect row = form_->ListBox1->visualRect(form_->ListBox1->model()->index(0, 0));
  QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            QString::fromStdString("Datei " + root_ + "/a.txt kann nicht geöffnet werden."));
  WriteFile(root_ + "/b.txt", "x");
  Search(root_, "txt");
  // Only b.txt is left on disk, so a count of 1 shows that the search after the failure ran in
  // full and dropped the stale line.
  EXPECT_EQ(Count(), "1");
}

}  // namespace
}  // namespace tramsel::app::testing
