#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <cstdio>
#include <functional>

#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/busy_cursor.h"
#include "app/caption_colour.h"
#include "app/dispatch.h"
#include "app/form_placement.h"
#include "app/forms.h"
#include "app/glyphs.h"
#include "app/termination.h"
#include "app/text_decoding.h"
#include "app/title.h"
#include "app/window_frame.h"
#include "core/edit_ahead.h"
#include "core/extension.h"
#include "core/rename.h"
#include "core/replace.h"
#include "core/walk.h"

namespace tramsel::app {

bool CountReplacements = false;

namespace {

constexpr int kDesignWidth = 669;
constexpr int kDesignHeight = 600;
const QColor kNavy(0, 0, 128);

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QFont Bold(const QFont& base) {
  QFont f = base;
  f.setBold(true);
  return f;
}

void Colour(QWidget* w, const QColor& colour) { SetCaptionColour(w, colour); }

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& caption,
                  bool black) {
  auto* label = Make<QLabel>(parent, name, left, top, 0, 0);
  label->setText(caption);
  label->setFont(Bold(parent->window()->font()));
  if (black) Colour(label, Qt::black);
  label->adjustSize();
  return label;
}

// Bold black, as the edits and check boxes carry.
template <typename W>
W* BoldBlack(W* w) {
  w->setFont(Bold(w->window()->font()));
  Colour(w, Qt::black);
  return w;
}

struct ScopeExit {
  std::function<void()> f;
  ~ScopeExit() { f(); }
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tool zum Umbennen und Ersetzen in Unterverzeichnissen"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(QFont(QStringLiteral("Sans Serif"), 8));
  resize(kDesignWidth, kDesignHeight);

  Label1 = MakeLabel(this, "Label1", 14, 6, QStringLiteral("Hauptverzeichnis auswählen:"), false);
  DirectoryListBox1 = Make<DirectoryListBox>(this, "DirectoryListBox1", 14, 48, 331, 177);
  DriveComboBox1 = Make<DriveComboBox>(this, "DriveComboBox1", 14, 24, 331, 19);
  DriveComboBox1->SetDirList(DirectoryListBox1);
  // A screen reader names a selector by its label; its own name is the drive it shows.
  Label1->setBuddy(DriveComboBox1);
  BitBtn1 = Make<QPushButton>(this, "BitBtn1", 421, 528, 75, 25);
  BitBtn1->setText(QStringLiteral("OK"));
  BitBtn1->setIcon(CheckGlyph());

  GroupBox1 = Make<QGroupBox>(this, "GroupBox1", 14, 320, 331, 57);
  GroupBox1->setTitle(QStringLiteral("Datei-Endungen ändern"));
  GroupBox1->setFont(Bold(font()));
  Colour(GroupBox1, kNavy);
  Label4 = MakeLabel(GroupBox1, "Label4", 16, 28, QStringLiteral("nach"), true);
  Edit2 = BoldBlack(Make<QLineEdit>(GroupBox1, "Edit2", 56, 24, 41, 21));
  Button1 = Make<QPushButton>(GroupBox1, "Button1", 136, 22, 105, 25);
  Button1->setText(QStringLiteral("Ändern !"));

  GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 14, 400, 331, 161);
  GroupBox2->setTitle(QStringLiteral("Textersetzung vornehmen"));
  GroupBox2->setFont(Bold(font()));
  Colour(GroupBox2, kNavy);
  Label6 = MakeLabel(GroupBox2, "Label6", 16, 28, QStringLiteral("ersetze"), true);
  Label7 = MakeLabel(GroupBox2, "Label7", 16, 68, QStringLiteral("durch"), true);
  Edit5 = BoldBlack(Make<QLineEdit>(GroupBox2, "Edit5", 64, 24, 153, 21));
  Edit4 = BoldBlack(Make<QLineEdit>(GroupBox2, "Edit4", 64, 64, 153, 21));
  Button2 = Make<QPushButton>(GroupBox2, "Button2", 235, 38, 75, 25);
  Button2->setText(QStringLiteral("Ersetzen !"));
  CheckBox1 = BoldBlack(Make<QCheckBox>(GroupBox2, "CheckBox1", 64, 128, 161, 17));
  CheckBox1->setText(QStringLiteral("Leerzeilen entfernen"));
  CheckBox2 = BoldBlack(Make<QCheckBox>(GroupBox2, "CheckBox2", 64, 104, 217, 17));
  CheckBox2->setText(QStringLiteral("Groß-/Kleinschreibung beachten"));

  ListBox1 = Make<FileListBox>(this, "ListBox1", 360, 45, 289, 468);
  ListBox1->setAccessibleName(QStringLiteral("Dateiliste"));
  Edit1 = BoldBlack(Make<QLineEdit>(this, "Edit1", 184, 272, 41, 21));
  Button4 = Make<QPushButton>(this, "Button4", 242, 270, 105, 25);
  Button4->setText(QStringLiteral("Dateien suchen"));
  BitBtn2 = Make<QPushButton>(this, "BitBtn2", 512, 528, 75, 25);
  BitBtn2->setText(QStringLiteral("Info ..."));
  BitBtn2->setIcon(HelpGlyph());

  Label2 = MakeLabel(this, "Label2", 14, 238,
                     QStringLiteral("in diesem Verzeichnis und allen Unterverzeichnissen:"), false);
  Label5 = MakeLabel(this, "Label5", 16, 276, QStringLiteral("in allen Dateien mit Endung"), true);
  Label8 = MakeLabel(this, "Label8", 360, 6, QStringLiteral("Anzahl Dateien:"), false);
  AnzahlLabel = Make<CounterLabel>(this, "AnzahlLabel", 454, 6, 8, 13);
  AnzahlLabel->setFont(Bold(font()));
  AnzahlLabel->adjustSize();
  Label9 = MakeLabel(this, "Label9", 360, 22, QStringLiteral("Anzahl Ersetzungen:"), false);
  ErsLabel = Make<CounterLabel>(this, "ErsLabel", 480, 22, 8, 13);
  ErsLabel->setFont(Bold(font()));
  ErsLabel->adjustSize();
  AnzahlLabel->AddCompanion(ErsLabel);
  AnzahlLabel->SetCaptionLabel(Label8);
  ErsLabel->SetCaptionLabel(Label9);
  FitToFont();

  // Tab order as laid out; the focus starts in the directory list.
  QWidget* order[] = {
      DirectoryListBox1, DriveComboBox1, BitBtn1,   Edit2,    Button1, Edit5,   Edit4,
      Button2,           CheckBox1,      CheckBox2, ListBox1, Edit1,   Button4, BitBtn2};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  for (QWidget* w : order) w->installEventFilter(this);
  DirectoryListBox1->setFocus();

  Button1->setEnabled(false);
  Button2->setEnabled(false);
  SetDefaultButton(false);

  connect(BitBtn1, &QPushButton::clicked, this, Handler([this] { BitBtn1Click(); }));
  connect(BitBtn2, &QPushButton::clicked, this, Handler([this] { BitBtn2Click(); }));
  connect(Edit1, &QLineEdit::textChanged, this, Handler([this] { Edit1Change(); }));
  connect(Edit2, &QLineEdit::textChanged, this, Handler([this] { Edit2Change(); }));
  connect(Edit4, &QLineEdit::textChanged, this, Handler([this] { Edit4Change(); }));
  connect(Edit5, &QLineEdit::textChanged, this, Handler([this] { Edit5Change(); }));
  connect(Button4, &QPushButton::clicked, this, Handler([this] { Button4Click(); }));
  connect(Button1, &QPushButton::clicked, this, Handler([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Handler([this] { Button2Click(); }));
  connect(ListBox1, &FileListBox::Clicked, this, Handler([this] { ListBox1Click(); }));
  connect(ListBox1, &FileListBox::MouseDown, this, [this](Qt::MouseButton button) {
    Dispatch([this, button] { ListBox1MouseDown(button); });
  });

  FormPlacement1 = new FormPlacement(this);
  FormPlacement1->SetMinMaxInfo({.minTrackWidth = 669,
                                 .minTrackHeight = 600,
                                 .maxTrackHeight = 600,
                                 .maxSizeWidth = 669,
                                 .maxSizeHeight = 600,
                                 .maxPosLeft = 401,
                                 .maxPosTop = 102});

  new TerminationSignals(this, [this](int signal) { EndSession(signal); });

  Dispatch([this] { FormCreate(); });
}

void TForm1::EndSession(int signal) {
  // The session is ending and nobody is left to answer an error box: a store that fails is
  // told on the standard error instead.
  if (isVisible()) {
    try {
      FormPlacement1->SaveFormPlacement();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tramsel: %s\n", e.what());
    }
  }
  QCoreApplication::exit(128 + signal);
}

void TForm1::DisableCommand(QPushButton* button) {
  // A focused button that is disabled hands the focus down the tab order, to an edit with its
  // text selected, where the next key typed would replace it. The file list, which shows what
  // the command left, takes it instead.
  if (button->hasFocus()) ListBox1->setFocus(Qt::OtherFocusReason);
  button->setEnabled(false);
}

void TForm1::StopIfEnding() {
  if (TerminationSignals::Requested()) throw Abort{};
}

TForm1::~TForm1() = default;

// The positions are laid out for a narrow 8-point font; a wider one must not make a caption
// run into its neighbour, so only what would collide moves or grows.
void TForm1::FitToFont() {
  auto rightOf = [](const QWidget* w) { return w->geometry().right() + 5; };
  AnzahlLabel->move(std::max(AnzahlLabel->x(), rightOf(Label8)), AnzahlLabel->y());
  ErsLabel->move(std::max(ErsLabel->x(), rightOf(Label9)), ErsLabel->y());
  const int editLeft = std::max(Edit1->x(), rightOf(Label5));
  Edit1->setGeometry(editLeft, Edit1->y(), std::min(Edit1->width(), Button4->x() - 4 - editLeft),
                     Edit1->height());
  for (QCheckBox* box : {CheckBox1, CheckBox2})
    box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
}

void TForm1::FormCreate() {
  const std::string drive = DriveComboBox1->Drive();
  DirectoryListBox1->OpenStartFolder(drive.empty() ? std::string("/") : drive, WorkingDirectory());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Dispatch([this] { FormResize(); });
}

void TForm1::FormResize() {
  ListBox1->resize(OuterGeometry(this).width() - ListBox1->x() - 20, ListBox1->height());
}

void TForm1::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closing the main window ends the program, whatever other windows are shown.
  if (event->isAccepted()) QCoreApplication::quit();
}

void TForm1::BitBtn1Click() { close(); }

void TForm1::BitBtn2Click() { Form3->ShowModal(); }

void TForm1::SetDefaultButton(bool on) { Button4->setDefault(on); }

void TForm1::Edit1Change() { SetDefaultButton(true); }

void TForm1::Edit2Change() { Button1->setEnabled(!ListEmpty() && !Edit2->text().isEmpty()); }

bool TForm1::ReplaceReady() const {
  return !ListEmpty() && !Edit4->text().isEmpty() && !Edit5->text().isEmpty();
}

void TForm1::ReplaceTextChanged(const QLineEdit* changed) {
  // On an empty list, and while the other text is still empty, "Ersetzen !" stays as it was.
  if (ListEmpty()) return;
  if (changed->text().isEmpty())
    Button2->setEnabled(false);
  else if (ReplaceReady())
    Button2->setEnabled(true);
}

void TForm1::Edit4Change() { ReplaceTextChanged(Edit4); }

void TForm1::Edit5Change() { ReplaceTextChanged(Edit5); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
    return false;
  // A focused button takes Enter itself; elsewhere the default button takes it.
  if (auto* button = qobject_cast<QPushButton*>(watched)) {
    button->click();
    return true;
  }
  if (Button4->isDefault()) {
    Button4->click();
    return true;
  }
  return false;
}

void TForm1::ClearFileList() {
  ListBox1->Lines()->Clear();
  AnzahlLabel->SetTag(0);
  AnzahlLabel->ShowTag();
}

void TForm1::CollectFiles(const std::string& folder, const std::string& extension) {
  FileListModel* lines = ListBox1->Lines();
  tramsel::CollectFiles(folder, extension, [&](std::string&& path) {
    lines->Append(std::move(path));
    AnzahlLabel->SetTag(AnzahlLabel->Tag() + 1);
    AnzahlLabel->RepaintThrottled();
    StopIfEnding();
  });
}

void TForm1::Button4Click() {
  BusyCursor busy;
  ClearFileList();
  ErsLabel->SetTag(0);
  ErsLabel->ShowTag();
  const std::string extension = ToBytes(Edit1->text());
  const std::string start = WithTrailingBackslash(DirectoryListBox1->Directory());
  {
    // The list shows its new lines once, also when the search stops on a failure.
    ScopeExit show{[this] {
      ListBox1->Lines()->EndAppending();
      AnzahlLabel->ShowTag();
    }};
    ListBox1->Lines()->SetStart(std::make_shared<const StartFolder>(start));
    CollectFiles(start, extension);
  }
  Button2->setEnabled(ReplaceReady());
  Button1->setEnabled(!ListEmpty() && !Edit2->text().isEmpty());
  SetDefaultButton(false);
}

void TForm1::DropFirstEntry() {
  ListBox1->Lines()->RemoveFirst();
  AnzahlLabel->SetTag(AnzahlLabel->Tag() - 1);
  AnzahlLabel->RepaintThrottled();
}

void TForm1::ListBox1MouseDown(Qt::MouseButton button) {
  if (button != Qt::RightButton) return;
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) {
    ListBox1->Lines()->Remove(static_cast<std::size_t>(selected));
    AnzahlLabel->SetTag(AnzahlLabel->Tag() - 1);
    AnzahlLabel->ShowTag();
  }
  if (ListEmpty()) {
    Button1->setEnabled(false);
    Button2->setEnabled(false);
  }
}

void TForm1::Button1Click() {
  BusyCursor busy;
  std::vector<std::string> failures;
  FileListModel* lines = ListBox1->Lines();
  {
    ScopeExit show{[this] { AnzahlLabel->ShowTag(); }};
    // Workers rename the next files while the list follows file by file.
    ExtensionBatch batch(lines->Start(), ToBytes(Edit2->text()));
    const std::size_t files = lines->Size();
    std::size_t added = 0;
    for (std::size_t done = 0; !lines->Empty(); ++done) {
      for (; added < files && batch.WantsMore(); ++added) batch.Add(lines->Line(added - done));
      if (!batch.Take()) failures.push_back("ERROR: " + lines->First());
      DropFirstEntry();
      StopIfEnding();
    }
  }
  for (auto& line : failures) lines->Append(std::move(line));
  lines->EndAppending();
  AnzahlLabel->SetTag(static_cast<std::int64_t>(failures.size()));
  AnzahlLabel->ShowTag();
  DisableCommand(Button1);
}

void TForm1::Button2Click() {
  BusyCursor busy;
  ListBox1->setEnabled(false);
  ScopeExit restore{[this] {
    ListBox1->setEnabled(true);
    AnzahlLabel->ShowTag();
    ErsLabel->ShowTag();
    Form2->ShowBufferIfVisible();
  }};
  ErsLabel->SetTag(0);
  ErsLabel->ShowTag();
  FileListModel* lines = ListBox1->Lines();
  // The inputs cannot change while the batch runs: one reading serves every file.
  TextEdits edits = EditsFor(ToBytes(Edit5->text()), ToBytes(Edit4->text()), CheckBox2->isChecked(),
                             CheckBox1->isChecked());
  // The next files are read and edited on a worker while this thread saves the one before: the
  // kernel's work of one file's save overlaps the next one's reading.
  EditAhead ahead(lines->Start(), std::move(edits), TForm2::kShownBytes + 1);
  const bool previewShown = Form2->isVisible();
  const std::size_t files = lines->Size();
  std::size_t handed = 0;
  for (std::size_t done = 0; !ListEmpty(); ++done) {
    for (; handed < files && ahead.WantsMore(); ++handed) {
      // Only what the preview can show is kept of a text: every file's while it is visible,
      // else the last one's, which the buffer holds after the batch.
      ahead.Add(lines->Line(handed - done),
                {.edited = previewShown || handed + 1 == files, .loaded = previewShown});
    }
    ProcessFirstFile(ahead);
    DropFirstEntry();
    StopIfEnding();
  }
  ListBox1->setEnabled(true);
  DisableCommand(Button2);
}

void TForm1::ProcessFirstFile(EditAhead& ahead) {
  const std::string path = ListBox1->Lines()->First();
  const StartFolder& start = ListBox1->Lines()->Start();
  PreparedEdit edit = ahead.Take();
  // The read-only attribute goes first, also where the load then fails. The worker's status of
  // the file, taken as it read it, spares asking again where the owner may write.
  if (!(edit.status.st_mode & S_IWUSR)) ClearReadOnly(start, path, &edit.identity);
  // The load: a file that could not be read whole changes nothing else, the preview included.
  if (!edit.text.loaded) std::rethrow_exception(edit.failure);
  Form2->ShowBatchFile(path, edit.text);
  // The replace loop refused the text: nothing is counted or saved.
  if (edit.failure) std::rethrow_exception(edit.failure);
  CountReplacements = true;
  ReplaceDialog1Replace(edit.text);
  Form2->KeepBatchFile(edit.text);
  ahead.Saved(SaveEdit(start, edit));
}

void TForm1::ReplaceDialog1Replace(const EditedText& replaced) {
  // The loop itself ran while the file was streamed through it; here its replacements count.
  // The caption follows with the file count's next repaint, and exactly at the batch's end.
  if (CountReplacements) ErsLabel->SetTag(ErsLabel->Tag() + replaced.count);
}

void TForm1::ListBox1Click() {
  const int selected = ListBox1->ItemIndex();
  if (selected < 0) return;
  const std::string path = ListBox1->Lines()->Line(static_cast<std::size_t>(selected));
  Form2->ShowFile(ListBox1->Lines()->Start(), path);
}

}  // namespace tramsel::app
