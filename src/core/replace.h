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
// replaces nothing. Throws EReplaceNeverEnds where this would never end.
std::int64_t ReplaceAllRescanning(TextBuffer& buffer, std::string_view search,
                                  std::string_view replacement, bool matchCase);

// Replaces every occurrence once, left to right, never searching inside inserted text.
std::int64_t ReplaceAllOnce(TextBuffer& buffer, std::string_view search,
                            std::string_view replacement, bool matchCase);

}  // namespace tramsel
