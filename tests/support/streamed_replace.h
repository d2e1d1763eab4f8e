#pragma once
// A whole text through the replace loop that the batch runs, in one piece or in pieces of given
// lengths: what comes out, how many replacements, and the refusal in words.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/replace.h"
#include "core/text_limits.h"

namespace tramsel::test_support {

struct Replaced {
  std::string text;
  std::int64_t count = 0;
  std::string refusal;  // "", "never ends", "too long: " and the message, or "capacity"
  bool operator==(const Replaced&) const = default;
};

inline void PrintTo(const Replaced& r, std::ostream* out) {
  if (r.refusal.empty()) {
    *out << '"' << r.text.substr(0, 60) << (r.text.size() > 60 ? "\"..." : "\"");
  } else {
    *out << r.refusal;
  }
  *out << " #" << r.count;
}

// pieces: the lengths of the pieces, the last one repeating; none: the text in one piece. Each
// piece is taken as the batch takes a file's, the end once more. A refused text gives no text and
// no count.
inline Replaced StreamReplace(const std::string& text, const std::string& search,
                              const std::string& replacement, bool matchCase, bool rescanning,
                              const std::vector<std::size_t>& pieces = {},
                              std::size_t capacity = kTextCapacity) {
  Replaced r;
  try {
    StringSink sink(r.text);
    StreamedReplace replace(search, replacement, matchCase, rescanning, sink, capacity);
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
      const std::size_t piece =
          pieces.empty() ? text.size() : pieces[std::min(i, pieces.size() - 1)];
      const std::size_t n = std::min(piece, text.size() - at);
      replace.Input().append(text, at, n);
      at += n;
      replace.Take(false);
    }
    replace.Take(true);
    replace.Finish();
    r.count = replace.Count();
  } catch (const EReplaceNeverEnds&) {
    r = {"", 0, "never ends"};
  } catch (const EReplaceTooLong& e) {
    r = {"", 0, std::string("too long: ") + e.what()};
  } catch (const EInvalidOperation&) {
    r = {"", 0, "capacity"};
  }
  return r;
}

}  // namespace tramsel::test_support
