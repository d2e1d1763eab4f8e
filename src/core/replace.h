#pragma once
// The replace loops of "Ersetzen !". Both return the number of replacements made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text_buffer.h"
#include "core/text_sink.h"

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

// The loops above on a text that arrives in pieces, so that a file's text never has to be held
// whole: the same result, count and refusal as ReplaceAllRescanning (rescanning) or
// ReplaceAllOnce on the whole text. Text that is decided goes to out as the pieces come; what a
// later replacement could still take back into the scan (less than the search's length) is
// held (all of it for the few pairs whose replacements can form occurrences further back, as
// 'ba' -> 'a'). Whether a run goes beyond the bound depends on the whole text's length: such a
// run waits for more text, and a refusal is told by Finish once all of it has been taken.
class StreamedReplace {
 public:
  StreamedReplace(std::string_view search, std::string_view replacement, bool matchCase,
                  bool rescanning, TextSink& out, std::size_t capacity = TextBuffer::kCapacity);

  // The caller appends the text's next bytes here, and only appends, then calls Take.
  std::string& Input() { return work_; }
  // Replaces in what Input() holds, up to what the bytes still to come could change; last: no
  // more come, and everything goes out.
  void Take(bool last);
  // After the last Take: throws EReplaceNeverEnds, EReplaceTooLong or EInvalidOperation where
  // the loop on the whole text would have thrown them.
  void Finish() const;
  std::int64_t Count() const { return count_; }

 private:
  std::string_view View() const { return std::string_view(work_).substr(begin_); }
  void Prepend(std::string_view bytes);
  void Flush(bool all);
  // Number of the replacement at which the whole-text loop refuses a text of that length: for
  // growing beyond the capacity, and for running beyond the bound (or at once where every
  // replacement leaves a new occurrence).
  std::uint64_t CapacityStep(std::uint64_t length) const;
  std::uint64_t BoundStep(std::uint64_t length) const;

  std::string search_;
  std::string replacement_;
  bool matchCase_;
  bool rescanning_;         // occurrences can form across joints: scan inserted text again
  bool selfFeeding_;        // every replacement leaves an occurrence behind
  bool walksBack_ = false;  // replacements can form occurrences further back: hold everything
  bool inPlace_;            // one pass that never grows: written over the input and handed on
  std::int64_t growth_;
  std::size_t capacity_;
  TextSink& out_;

  std::string work_;  // text still to scan from begin_, free room before it
  std::size_t begin_ = 0;
  std::size_t frontRoom_;     // kept free before the text for what a replacement puts back
  std::size_t seen_ = 0;      // work_.size() after the last Take: what came after is new
  std::string held_;          // decided text not yet handed on; rescanning may take its tail back
  std::uint64_t length_ = 0;  // of the whole text so far
  std::int64_t count_ = 0;
  bool stopped_ = false;  // a refusal is certain; the rest only counts for its length
};

}  // namespace tramsel
