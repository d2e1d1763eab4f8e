#include "windows.h"

#include <sys/prctl.h>

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/dispatch.h"
#include "app/error_box.h"
#include "app/forms.h"
#include "bench_data.h"

namespace bench {
namespace {

namespace app = tramsel::app;

// Notes the first paint of a widget.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The application, timing what painting the preview costs wherever it happens: each repaint of
// its window (the update request that readies the window's buffer, fills the backgrounds, sends
// the paint events and hands the buffer to the window system), and apart from that the paint
// events of its widgets alone.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  double previewPainting = 0;     // seconds
  double previewPaintEvents = 0;  // seconds, a part of previewPainting
  bool notify(QObject* receiver, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(receiver);
    const bool paint = event->type() == QEvent::Paint;
    if ((!paint && event->type() != QEvent::UpdateRequest) || !widget || !app::Form2 ||
        widget->window() != app::Form2)
      return QApplication::notify(receiver, event);
    // A paint event inside a timed repaint counts once.
    const bool outermost = !inRepaint_;
    inRepaint_ = true;
    const Clock::time_point start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double seconds = Seconds(start);
    if (paint) previewPaintEvents += seconds;
    if (outermost) {
      previewPainting += seconds;
      inRepaint_ = false;
    }
    return handled;
  }

 private:
  bool inRepaint_ = false;
};
TimedApplication* application = nullptr;

// Starts the application offscreen with the three windows, the main window shown, errors
// recorded instead of shown in a box, then runs the scenario. Nothing is torn down: the child
// ends right after. The child calls itself "tramsel", so that a profile picks out its work:
//   perf record -g -o /tmp/perf.data build/bench/bench_window --only big --runs 1
//   perf report -i /tmp/perf.data --comm tramsel --no-children
Report WithWindows(const std::function<Report()>& scenario) {
  prctl(PR_SET_NAME, "tramsel");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform's notices would break up the table; failures come as error boxes.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
  static int argc = 1;
  static char name[] = "bench_window";
  static char* argv[] = {name, nullptr};
  application = new TimedApplication(argc, argv);
  static std::vector<QString> errors;
  app::SetErrorBoxHook([](const QString& text) { errors.push_back(text); });
  app::CreateForms();
  app::Form1->show();
  QCoreApplication::processEvents();
  Report report = scenario();
  if (!errors.empty() && !report.error[0]) SetError(report, errors.front().toStdString());
  return report;
}

void Type(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

// Clicks a button and lets the window catch up, as the user sees it done.
double Click(QWidget* button) {
  const Clock::time_point start = Clock::now();
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  return Seconds(start);
}

void SetChecked(QCheckBox* box, bool on) {
  if (box->isChecked() != on)
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  if (box->isChecked() != on) throw std::runtime_error("the check box does not take the click");
}

// Opens folder and types the extension; the search is the caller's.
void PrepareSearch(const std::string& folder, const char* extension) {
  app::Form1->DirectoryListBox1->SetDirectory(folder);
  Type(app::Form1->Edit1, QString::fromLatin1(extension));
}

// Lists the files a batch then works on; the listed count goes to n[0].
Report ListForBatch(const std::string& folder, const char* extension) {
  PrepareSearch(folder, extension);
  Click(app::Form1->Button4);
  Report report;
  report.n[0] = app::Form1->AnzahlLabel->Tag();
  return report;
}

}  // namespace

Report WindowIdle() {
  return WithWindows([] { return Report{}; });
}

Report WindowSearch(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    PrepareSearch(folder, "html");
    Report report;
    report.seconds = Click(form->Button4);
    report.n[0] = form->AnzahlLabel->Tag();
    report.n[1] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

Report WindowRename(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    Report report = ListForBatch(folder, "html");
    Type(form->Edit2, QStringLiteral("bak"));
    if (!form->Button1->isEnabled()) throw std::runtime_error("Ändern ! stays disabled");
    report.seconds = Click(form->Button1);
    report.n[1] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

Report WindowReplace(const std::string& folder, const char* extension, const QString& search,
                     const QString& replacement, bool matchCase) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    Report report = ListForBatch(folder, extension);
    Type(form->Edit5, search);
    Type(form->Edit4, replacement);
    SetChecked(form->CheckBox2, matchCase);
    SetChecked(form->CheckBox1, false);
    if (!form->Button2->isEnabled()) throw std::runtime_error("Ersetzen ! stays disabled");
    report.seconds = Click(form->Button2);
    report.n[1] = form->ErsLabel->Tag();
    report.n[2] = static_cast<long long>(form->ListBox1->Lines()->Size());
    return report;
  });
}

// Where the list shows its first entry, once it does.
QPoint FirstRow() {
  QListView* list = app::Form1->ListBox1;
  QRect row = list->visualRect(list->model()->index(0, 0));
  for (int i = 0; i < 100 && row.isEmpty(); ++i) {
    QCoreApplication::processEvents();
    row = list->visualRect(list->model()->index(0, 0));
  }
  if (row.isEmpty()) throw std::runtime_error("the list shows no entry");
  return row.center();
}

// Clicks the first entry and waits until the preview is shown and painted; false after 30 s.
bool ShowFirstEntry(PaintWatch& watch, const Clock::time_point start) {
  QTest::mouseClick(app::Form1->ListBox1->viewport(), Qt::LeftButton, {}, FirstRow());
  while (!(watch.painted && app::Form2->isVisible()) && Seconds(start) < 30)
    QCoreApplication::processEvents();
  return watch.painted && app::Form2->isVisible();
}

Report WindowPreview(const std::string& folder) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    PrepareSearch(folder, "txt");
    Click(form->Button4);
    FirstRow();
    PaintWatch watch;
    app::Form2->strings->viewport()->installEventFilter(&watch);
    Report report;
    const Clock::time_point start = Clock::now();
    ShowFirstEntry(watch, start);
    report.seconds = Seconds(start);
    report.n[0] = static_cast<long long>(app::Form2->Buffer().Text().size());
    report.n[1] = watch.painted && app::Form2->isVisible();
    return report;
  });
}

Report WindowReplaceBeside(const std::string& folder, const char* extension, bool previewOpen) {
  return WithWindows([&] {
    app::TForm1* form = app::Form1;
    Report report = ListForBatch(folder, extension);
    PaintWatch watch;
    app::Form2->strings->viewport()->installEventFilter(&watch);
    if (previewOpen && !ShowFirstEntry(watch, Clock::now()))
      throw std::runtime_error("the preview is not shown");
    Type(form->Edit5, QStringLiteral("alt"));
    Type(form->Edit4, QStringLiteral("neu"));
    SetChecked(form->CheckBox2, false);
    SetChecked(form->CheckBox1, false);
    if (!form->Button2->isEnabled()) throw std::runtime_error("Ersetzen ! stays disabled");
    const double paintingBefore = application->previewPainting;
    const double paintEventsBefore = application->previewPaintEvents;
    report.seconds = Click(form->Button2);
    report.n[1] = form->ErsLabel->Tag();
    if (const std::size_t left = form->ListBox1->Lines()->Size())
      SetError(report, std::to_string(left) + " lines left in the list");
    report.n[2] = static_cast<long long>((application->previewPainting - paintingBefore) * 1e6);
    report.n[3] =
        static_cast<long long>((application->previewPaintEvents - paintEventsBefore) * 1e6);
    return report;
  });
}

}  // namespace bench
