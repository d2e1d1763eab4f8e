/*
 * Turns bytes into text for display, reports errors and manages the wait cursor. An error message
 * is decoded and punctuated first, then goes to the hook if one is set, otherwise to a modal box
 * that blocks until it is closed. The hook and the busy flag are shared by the whole process.
 */
#include "shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace tramsel::app {

namespace {
// Built on first use, so it exists even for a caller that runs during static initialisation.
ErrorBoxHook& Hook() {
  static ErrorBoxHook hook;
  return hook;
}
bool busy = false;

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned min;
    if ((c & 0xE0) == 0xC0) {
      n = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, c &= 0x07, min = 0x10000;
    } else {
      return false;
    }
    // n counts the bytes after the first: with n = 2 and two bytes left, the character is cut off.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}
}  // namespace

QString DisplayText(std::string_view bytes) {
  QString text = IsValidUtf8(bytes)
                     ? QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))
                     : QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (bytes.find('\0') != std::string_view::npos) text.replace(QChar(0), QChar(0x2400));
  return text;
}

std::string ToBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

QString ErrorBoxText(std::string_view message) {
  QString text = DisplayText(message);
  // The last byte decides: "failed" ends in 0x64, above 0x2E, and gets a full stop, while a text
  // ending in "." or ")" stays as it is. The cast keeps bytes from 0x80 up from comparing as
  // negative where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) text += '.';
  return text;
}

void SetErrorBoxHook(ErrorBoxHook hook) { Hook() = std::move(hook); }

void ShowError(std::string_view message) {
  const QString text = ErrorBoxText(message);
  if (Hook()) {
    Hook()(text);
    return;
  }
  // A widget that still held the mouse grab would receive the clicks meant for the box.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

BusyCursor::BusyCursor() {
  if (!busy) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  busy = true;
}

BusyCursor::~BusyCursor() {
  if (busy) QGuiApplication::restoreOverrideCursor();
  busy = false;
}

bool BusyCursor::Active() { return busy; }

}  // namespace tramsel::app
