#include "app/Unit2.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <string_view>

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

// The first at most limit bytes of text, cut after a line break where there is one in them,
// else before a UTF-8 sequence.
std::string_view Beginning(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = text.rfind('\n', limit - 1);
  if (cut != std::string_view::npos) return text.substr(0, cut + 1);
  cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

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
  ShowBuffer(Part::Visible);
  SetCaption(this, path);
  // The batch keeps the UI thread busy: the file shows now, not at its end. Of the window only
  // the text changed.
  strings->viewport()->repaint();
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

std::size_t TForm2::WindowRows() const {
  const qreal row = QFontMetricsF(strings->font()).lineSpacing();
  return static_cast<std::size_t>(std::max(0, strings->viewport()->height()) / row) + 1;
}

std::size_t TForm2::VisibleLines() const {
  // Every line takes one row at least. Twice the rows of the window's font leave room for lines
  // that only a smaller fallback font shows.
  return 2 * WindowRows();
}

void TForm2::ShowBatchText(QString& text, qsizetype noteAt) {
  // The text edit builds every paragraph it is given, shown or not. The lines that fill the
  // window in its own font stay paragraphs; the room left for lines in a smaller fallback font
  // becomes one paragraph with line separators, which shows alike and is laid out only where
  // the view reaches it.
  qsizetype at = 0;
  for (std::size_t n = WindowRows(); n > 0 && at >= 0 && at < noteAt; --n) {
    at = text.indexOf(u'\n', at);
    if (at >= 0) ++at;
  }
  for (; at >= 0 && at < noteAt; ++at) {
    at = text.indexOf(u'\n', at);
    if (at < 0 || at >= noteAt) break;
    text[at] = QChar::LineSeparator;
  }
  QTextDocument* document = strings->document();
  // The text edit's own cursor would follow the new text to its end, and going back would lay
  // out the last paragraph: it leaves the document while the text changes and comes back at the
  // start, where it lays out the first one, shapes kept for the paint.
  strings->setTextCursor(QTextCursor());
  document->setPlainText(text);
  document->setModified(false);
  // A line's text is shaped to lay it out and once more to draw it, unless its layout keeps
  // the shapes; a batch's few lines are drawn right away, and then only the next file's.
  for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next())
    b.layout()->setCacheEnabled(true);
  strings->setTextCursor(QTextCursor(document));
}

void TForm2::ShowBuffer(Part part) {
  // The window shows the beginning of the file; laying out a whole 50 MB text would freeze it
  // for seconds. The buffer holds the whole text, or at least this beginning of it.
  const std::string_view whole = Beginning(buffer_.Text(), kShownBytes);
  std::string_view shown = whole;
  if (part == Part::Visible) {
    // Nobody can scroll while a batch runs: what fits the window is all of a file that can be
    // seen, and building and laying out more would cost each file of the batch. The whole
    // text follows at the batch's end.
    shown = Beginning(shown, kBatchShownBytes);
    const std::size_t lines = VisibleLines();
    std::size_t end = 0;
    for (std::size_t n = 0; n < lines && end < shown.size(); ++n) {
      const std::size_t next = shown.find('\n', end);
      end = next == std::string_view::npos ? shown.size() : next + 1;
    }
    shown = shown.substr(0, end);
  }
  // Decoded as the whole of what the preview shows would be, so that a batch shows a file's
  // beginning as a selection of it does.
  QString text = DisplayText(shown, whole);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text = WithLongLinesInPieces(text);
  const std::size_t total = buffer_.FullSize();
  const qsizetype noteAt = text.size();
  if (shown.size() < total)
    text += QStringLiteral("\n[… Vorschau gekürzt: %1 von %2 Bytes]").arg(shown.size()).arg(total);
  showing_ = true;
  if (part == Part::Visible) {
    // The text edit lays out the last screen of each new text to size a scroll bar that the
    // preview does not have, unless its view may scroll past the end: while a batch shows its
    // files, it may.
    strings->setCenterOnScroll(true);
    ShowBatchText(text, noteAt);
  } else {
    strings->setPlainText(text);
    // A text shown whole ends at the bottom of the view when scrolled to its end.
    strings->setCenterOnScroll(false);
  }
  showing_ = false;
  userEdited_ = false;
  shownRevision_ = buffer_.Revision();
  shownWhole_ = part == Part::Whole;
  if (part == Part::Whole) strings->repaint();
}

}  // namespace tramsel::app
