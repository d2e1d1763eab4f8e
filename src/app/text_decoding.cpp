/*
 * Decodes bytes for display by two policies that share one check of a single UTF-8 sequence. A
 * text is judged as a whole, so one bad byte turns all of it to Latin-1; a name is judged piece by
 * piece, so its valid parts survive beside stray bytes. Both mark NUL after decoding.
 */
#include "app/text_decoding.h"

#include <cstdint>
#include <cstring>

namespace tramsel::app {

namespace {

// The length of the valid UTF-8 sequence that begins at p, or 0 when none begins there.
std::size_t Utf8SequenceAt(const unsigned char* p, const unsigned char* end) {
  unsigned c = *p;
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, c &= 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, c &= 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, c &= 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // n counts the bytes after the first: E2 82 at the end has n = 2 and two bytes left, and is
  // refused before p[2] is read.
  if (static_cast<std::size_t>(end - p) <= n) return 0;
  for (std::size_t i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // C0 AF would give 0x2F, below min, and ED A0 80 the surrogate 0xD800; neither is valid UTF-8.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n + 1;
}

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // A batch asks this of every file it shows: runs of ASCII go eight bytes at a time.
    std::uint64_t eight;
    // An ASCII byte has its top bit clear, so one mask tests all eight; memcpy reads them from any
    // alignment. Otherwise a single sequence is checked and the fast test is tried again.
    if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080u) == 0)) {
      p += 8;
      continue;
    }
    const std::size_t n = Utf8SequenceAt(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

void ShowNulVisibly(QString& text) { text.replace(QChar(0), QChar(0x2400)); }

}  // namespace

QString DisplayText(std::string_view bytes) { return DisplayText(bytes, bytes); }

QString DisplayText(std::string_view beginning, std::string_view whole) {
  const auto size = static_cast<qsizetype>(beginning.size());
  // A valid beginning still shows as Latin-1 when a bad byte comes later in the whole.
  QString text = IsValidUtf8(whole) ? QString::fromUtf8(beginning.data(), size)
                                    : QString::fromLatin1(beginning.data(), size);
  if (beginning.find('\0') != std::string_view::npos) ShowNulVisibly(text);
  return text;
}

QString DisplayName(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  const unsigned char* run = p;  // valid UTF-8 not yet decoded
  const auto decodeRun = [&] {
    text += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
  };
  while (p < end) {
    if (const std::size_t n = Utf8SequenceAt(p, end)) {
      p += n;
      continue;
    }
    // The pending run goes first to keep the order: "a", FF, "b" becomes "a", "ÿ", "b".
    decodeRun();
    text += QLatin1Char(static_cast<char>(*p++));
    run = p;
  }
  decodeRun();
  if (bytes.find('\0') != std::string_view::npos) ShowNulVisibly(text);
  return text;
}

std::string ToBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace tramsel::app
