#pragma once
// The replace loops of "Ersetzen !". Both return the number of replacements made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.h"
#include "text_buffer.h"

namespace tramsel {

// Stops a run that provably never ends: the replacement leaves a new occurrence behind each
// time. The buffer must then not be saved.
class EReplaceNeverEnds : public Error {
 public:
  EReplaceNeverEnds()
      : Error("Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen") {}
};

// Stops a run that would need more than ReplacementBound() replacements, whether it would
// end later or never. The buffer must then not be saved.
class EReplaceTooLong : public Error {
 public:
  explicit EReplaceTooLong(std::int64_t bound)
      : Error("Die Ersetzung wird abgebrochen: sie bräuchte mehr als " + std::to_string(bound) +
              " Ersetzungen") {}
};

// The most replacements one rescanning run on a text of this length may make: its length
// plus 2^20. With a replacement shorter than the search each one shortens the text, so such
// runs stay within it; longer runs need occurrences formed again and again across joints, as
// in 'ab' -> 'bbaa' on 'aab' (which grows for ever) or 'ab' -> 'ba' on long runs of a and b
// (which ends after a number of replacements that grows with the square of the length).
std::int64_t ReplacementBound(std::size_t textLength);

// Replaces the leftmost occurrence again and again, searching from the start of the text
// after each one, until none is left: occurrences formed across the joints of inserted text
// are replaced too. Without matchCase the text matches with a-z folded to A-Z, and search is
// expected in that folded form. Linear in the text plus the inserted bytes. An empty search
// replaces nothing. A run that ends within ReplacementBound(Text().size()) replacements is
// never refused as too long. Otherwise it throws, with the buffer's text as it was:
// EReplaceNeverEnds where the replacement, folded like the text, contains the search and the
// text holds an occurrence; else EReplaceTooLong.
// Growth beyond TextBuffer::kCapacity throws EInvalidOperation, also with the text unchanged.
std::int64_t ReplaceAllRescanning(TextBuffer& buffer, std::string_view search,
                                  std::string_view replacement, bool matchCase);
// The same with another bound than ReplacementBound(); EReplaceTooLong then names that one.
std::int64_t ReplaceAllRescanning(TextBuffer& buffer, std::string_view search,
                                  std::string_view replacement, bool matchCase,
                                  std::int64_t maxReplacements);

// Replaces every occurrence once, left to right, never searching inside inserted text. Throws
// EInvalidOperation, with the text unchanged, where the result would exceed the capacity.
std::int64_t ReplaceAllOnce(TextBuffer& buffer, std::string_view search,
                            std::string_view replacement, bool matchCase);

}  // namespace tramsel
