#include "app/Unit2.h"

#include <QKeyEvent>

#include "app/Unit1.h"
#include "app/dispatch.h"
#include "app/forms.h"
#include "app/glyphs.h"
#include "app/task_bar.h"
#include "app/text_decoding.h"
#include "app/title.h"

namespace tramsel::app {

namespace {
// The window's outer size, frame included where a window manager draws one.
constexpr QSize kOuterSize(435, 540);

// Qt lays a line out in time that grows with the square of its length where it finds no place
// to wrap it (a data address in minified HTML: a megabyte took over a minute). The preview
// therefore shows a line longer than this in pieces of at most this length, each cut after a
// space near its end where there is one; shorter lines wrap as they always do.
constexpr qsizetype kLongestShownLine = 4096;
constexpr qsizetype kSpaceSearch = 256;

QString WithLongLinesInPieces(const QString& text) {
  QString shown;
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\n') continue;
    qsizetype start = lineStart;
    while (i - start > kLongestShownLine) {
      qsizetype cut = start + kLongestShownLine;
      for (qsizetype j = cut; j > cut - kSpaceSearch; --j) {
        if (text[j - 1] == u' ') {
          cut = j;
          break;
        }
      }
      if (text[cut - 1].isHighSurrogate()) --cut;
      shown += QStringView(text).mid(start, cut - start);
      shown += u'\n';
      start = cut;
    }
    shown += QStringView(text).mid(start, i - start);
    if (i < text.size()) shown += u'\n';
    lineStart = i + 1;
  }
  return shown;
}
}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Form2"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(QFont(QStringLiteral("Sans Serif"), 8));
  // A top-level window's move places its frame; its size is its client area's until the
  // frame is known (FitOuterSize).
  move(287, 261);
  resize(kOuterSize);

  strings = new QPlainTextEdit(this);
  strings->setObjectName(QStringLiteral("strings"));
  strings->setAccessibleName(QStringLiteral("Dateiinhalt"));
  strings->setGeometry(9, 8, 409, 457);
  strings->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  strings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strings->setTabChangesFocus(true);

  BitBtn1 = new QPushButton(AbortGlyph(), QStringLiteral("Schließen"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(169, 480, 89, 25);
  setTabOrder(strings, BitBtn1);
  BitBtn1->installEventFilter(this);

  connect(BitBtn1, &QPushButton::clicked, this, Handler([this] { BitBtn1Click(); }));
  connect(strings, &QPlainTextEdit::textChanged, this, [this] {
    if (!showing_) userEdited_ = true;
  });
}

void TForm2::BitBtn1Click() { close(); }

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  // The focused button takes Enter, as in the other windows; it is no default button, so
  // Enter with Shift, Ctrl or Alt does nothing.
  if (watched == BitBtn1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
      BitBtn1->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm2::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FitOuterSize();
}

void TForm2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitOuterSize();
}

void TForm2::FitOuterSize() {
  // Once, when a window manager has framed the window for the first time: from then on the
  // size is the user's.
  if (outerSized_) return;
  const QSize frame = frameGeometry().size() - size();
  if (frame.isNull()) return;
  outerSized_ = true;
  resize(kOuterSize - frame);
}

void TForm2::ShowFile(const StartFolder& start, const std::string& path) {
  SetCaption(this, path);
  LoadFile(start, path);
  show();
  raise();
  activateWindow();
}

void TForm2::ShowBatchFile(const std::string& path, EditedText& text) {
  if (!isVisible()) return;
  buffer_.SetHead(std::move(text.loadedHead), text.loadedSize);
  // Nobody can scroll while the batch runs: its beginning is all of a file that can be seen.
  // The whole text follows at the batch's end.
  ShowBuffer(kBatchShownBytes, false);
  SetCaption(this, path);
  // The batch keeps the UI thread busy: the file shows now, not at its end.
  repaint();
}

void TForm2::KeepBatchFile(EditedText& text) {
  if (!text.head.empty() || text.size == 0) buffer_.SetHead(std::move(text.head), text.size);
}

void TForm2::LoadFile(const StartFolder& start, const std::string& path) {
  const std::uint64_t before = buffer_.Revision();
  buffer_.LoadFile(start, path);
  Loaded(before);
}

void TForm2::Loaded(std::uint64_t revisionBefore) {
  // Edits typed into the preview give way to the file's text even when the file is unchanged.
  if (userEdited_ && buffer_.Revision() == revisionBefore) shownRevision_ = ~std::uint64_t{0};
  ShowBufferIfVisible();
}

void TForm2::ShowBufferIfVisible() {
  if (isVisible() && (shownRevision_ != buffer_.Revision() || !shownWhole_)) ShowBuffer();
}

void TForm2::showEvent(QShowEvent* event) {
  KeepOffTaskBar(this, Form1);
  QWidget::showEvent(event);
  if (shownRevision_ != buffer_.Revision() || !shownWhole_) ShowBuffer();
}

void TForm2::ShowBuffer(std::size_t limit, bool paint) {
  // The window shows the beginning of the file; laying out a whole 50 MB text would freeze it
  // for seconds. The buffer holds the whole text, or at least this beginning of it.
  const std::string& all = buffer_.Text();
  const std::size_t total = buffer_.FullSize();
  std::string_view shown(all);
  if (shown.size() > limit) {
    std::size_t cut = shown.rfind('\n', limit);
    if (cut == std::string_view::npos) {
      cut = limit;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    } else {
      ++cut;
    }
    shown = shown.substr(0, cut);
  }
  QString text = DisplayText(shown);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text = WithLongLinesInPieces(text);
  if (shown.size() < total)
    text += QStringLiteral("\n[… Vorschau gekürzt: %1 von %2 Bytes]").arg(shown.size()).arg(total);
  showing_ = true;
  strings->setPlainText(text);
  showing_ = false;
  userEdited_ = false;
  shownRevision_ = buffer_.Revision();
  shownWhole_ = limit >= kShownBytes;
  if (paint) strings->repaint();
}

}  // namespace tramsel::app
