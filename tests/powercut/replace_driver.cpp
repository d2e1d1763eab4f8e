// Runs the real replace batch over one folder, offscreen, as a user would: opens the folder,
// searches for the extension, fills both texts, ticks "Groß-/Kleinschreibung beachten" and
// clicks "Ersetzen !". The power-cut test snapshots the file system while this runs.
//
//   replace_driver FOLDER EXTENSION SEARCH REPLACEMENT STARTED_FILE ENDED_FILE
//
// STARTED_FILE is created right before the click, ENDED_FILE right after the batch returned, so
// that the snapshots can follow the batch. An error box does not block: it is printed, and
// where it stopped the batch with entries left, its entry is removed and the batch clicked
// again, as a user would, so that the rest of the list is still written. Exit status 0 only
// when the batch wrote every listed file without an error box.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/error_box.h"
#include "app/forms.h"

namespace {

using tramsel::app::Form1;

template <typename T>
T* Control(QWidget* window, const char* name) {
  T* control = window->findChild<T*>(QString::fromLatin1(name));
  if (!control) {
    std::fprintf(stderr, "replace_driver: no control %s\n", name);
    std::exit(2);
  }
  return control;
}

void Touch(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: replace_driver FOLDER EXTENSION SEARCH REPLACEMENT STARTED_FILE "
                 "ENDED_FILE\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  std::vector<QString> errors;
  tramsel::app::SetErrorBoxHook([&](const QString& text) {
    errors.push_back(text);
    std::fprintf(stderr, "replace_driver: error box: %s\n", text.toLocal8Bit().constData());
  });
  tramsel::app::CreateForms();
  Form1->show();
  if (!QTest::qWaitForWindowExposed(Form1)) {
    std::fprintf(stderr, "replace_driver: the main window was not shown\n");
    return 2;
  }

  Control<tramsel::app::DirectoryListBox>(Form1, "DirectoryListBox1")->SetDirectory(argv[1]);
  auto* extension = Control<QLineEdit>(Form1, "Edit1");
  extension->clear();
  QTest::keyClicks(extension, QString::fromLocal8Bit(argv[2]));
  QTest::mouseClick(Control<QPushButton>(Form1, "Button4"), Qt::LeftButton);
  auto* count = Control<QLabel>(Form1, "AnzahlLabel");
  const int listed = count->text().toInt();
  std::printf("listed %d files\n", listed);
  if (!errors.empty() || listed == 0) return 1;

  // Edit5 is "ersetze" (the search text), Edit4 "durch" (the replacement).
  QTest::keyClicks(Control<QLineEdit>(Form1, "Edit5"), QString::fromLocal8Bit(argv[3]));
  QTest::keyClicks(Control<QLineEdit>(Form1, "Edit4"), QString::fromLocal8Bit(argv[4]));
  auto* matchCase = Control<QCheckBox>(Form1, "CheckBox2");
  if (!matchCase->isChecked()) QTest::mouseClick(matchCase, Qt::LeftButton);
  auto* replace = Control<QPushButton>(Form1, "Button2");
  if (!replace->isEnabled() || !matchCase->isChecked()) {
    std::fprintf(stderr, "replace_driver: \"Ersetzen !\" is not ready\n");
    return 2;
  }

  auto* list = Control<QListView>(Form1, "ListBox1");
  Touch(argv[5]);
  auto* replaced = Control<QLabel>(Form1, "ErsLabel");
  int skipped = 0;
  QTest::mouseClick(replace, Qt::LeftButton);
  // Each click counts from 0 again.
  long long replacements = replaced->text().toLongLong();
  // Each error box stops the batch at its file, which stays first in the list.
  for (std::size_t seen = 0; errors.size() > seen && count->text().toInt() > 0 && skipped < 50;) {
    seen = errors.size();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, first.center());
    ++skipped;
    tramsel::app::Form2->hide();
    if (count->text().toInt() > 0) {
      QTest::mouseClick(replace, Qt::LeftButton);
      replacements += replaced->text().toLongLong();
    }
  }
  Touch(argv[6]);

  const int left = count->text().toInt();
  std::printf("replacements %lld, entries left %d, entries skipped after an error %d\n",
              replacements, left, skipped);
  std::fflush(stdout);
  const bool whole = errors.empty() && left == 0;
  tramsel::app::DestroyForms();
  tramsel::app::SetErrorBoxHook(nullptr);
  return whole ? 0 : 1;
}
