#pragma once
// The replace loops of "Ersetzen !". Both return the number of replacements made.
#include <cstdint>
#include <string_view>

#include "errors.h"
#include "text_buffer.h"

namespace tramsel {

// A replacement run that would never end (the text grows without end, or replacements keep
// forming new occurrences) is stopped; the buffer must then not be saved.
class EReplaceNeverEnds : public Error {
 public:
  EReplaceNeverEnds()
      : Error("Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen") {}
};

// Replaces the leftmost occurrence again and again, searching from the start of the text
// after each one, until none is left: occurrences formed across the joints of inserted text
// are replaced too. Without matchCase the text matches with a-z folded to A-Z, and search is
// expected in that folded form. Linear in the text plus the inserted bytes. An empty search
// replaces nothing. Throws EReplaceNeverEnds where this would never end, and then leaves the
// buffer's text as it was:
// - the replacement, folded like the text, contains the search and the text holds an occurrence
//   (each replacement leaves a new one);
// - more than Text().size() + 2^20 replacements would be made. A run that ends within that
//   bound is never refused: with a replacement shorter than the search each one shortens the
//   text, so at most Text().size() are made; more need occurrences formed again and again
//   across joints, as in 'ab' -> 'bbaa' on 'aab' (which grows for ever) or 'ab' -> 'ba' on
//   long runs of a and b (which ends after a number of replacements that grows with the square
//   of the length, and is refused beyond the bound).
// Growth beyond TextBuffer::kCapacity throws EInvalidOperation, also with the text unchanged.
std::int64_t ReplaceAllRescanning(TextBuffer& buffer, std::string_view search,
                                  std::string_view replacement, bool matchCase);

// Replaces every occurrence once, left to right, never searching inside inserted text. Throws
// EInvalidOperation, with the text unchanged, where the result would exceed the capacity.
std::int64_t ReplaceAllOnce(TextBuffer& buffer, std::string_view search,
                            std::string_view replacement, bool matchCase);

}  // namespace tramsel
