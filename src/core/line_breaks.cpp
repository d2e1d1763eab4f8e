#include "core/line_breaks.h"

#include <cstdint>

#include "core/ascii_bytes.h"

namespace tramsel {
namespace {

// Eight bytes at a time: the word's bytes equal to CR or LF.
const char* FindCrOrLf(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t word = words::Load(p);
    const std::uint64_t hits = words::EqualBytes(word, words::Broadcast('\r')) |
                               words::EqualBytes(word, words::Broadcast('\n'));
    if (hits != 0) return p + words::FirstByte(hits);
    p += 8;
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

}  // namespace

void BreakNormaliser::Append(const char* p, std::size_t n) {
  if (n == 0) return;  // an empty piece keeps a pending CR pending
  const char* const end = p + n;
  if (pieceEndedWithCr_ && *p == '\n') ++p;  // went out already, with its CR
  pieceEndedWithCr_ = false;
  const char* run = p;  // bytes that go out unchanged start here
  while (true) {
    const char* q = FindCrOrLf(p, end);
    if (q == end) break;
    if (*q == '\r' && q + 1 < end && q[1] == '\n') {
      p = q + 2;  // a proper break stays in the run
      continue;
    }
    out_.append(run, q);
    out_.append("\r\n", 2);
    // Only a CR at the very end may pair with the next piece's first byte.
    pieceEndedWithCr_ = *q == '\r' && q + 1 == end;
    p = run = q + 1;
  }
  out_.append(run, end);
}

}  // namespace tramsel
