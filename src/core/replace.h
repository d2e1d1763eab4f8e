#pragma once
// The replace loop of "Ersetzen !".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text_limits.h"
#include "core/text_sink.h"

namespace tramsel {

// Stops a run that provably never ends: the replacement leaves a new occurrence behind each
// time, and the text holds an occurrence.
class EReplaceNeverEnds : public Error {
 public:
  EReplaceNeverEnds()
      : Error("Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen") {}
};

// Stops a run that would need more than ReplacementBound() replacements, whether it would
// end later or never.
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

// The replace loop of "Ersetzen !" on a text that arrives in pieces, so that a file's text never
// has to be held whole. Rescanning, it replaces the leftmost occurrence again and again, searching
// from the start of the text after each one, until none is left: occurrences formed across the
// joints of inserted text are replaced too. Otherwise it replaces every occurrence once, left to
// right, never searching inside inserted text. Without matchCase the text matches with a-z
// folded to A-Z, and search is expected in that folded form. An empty search replaces nothing.
// Linear in the text plus the inserted bytes.
// Text that is decided goes to out as the pieces come; what a later replacement could still take
// back into the scan (less than the search's length) is held (all of it for the few pairs whose
// replacements can form occurrences further back, as 'ba' -> 'a'). A rescanning run that ends
// within ReplacementBound(length of the whole text) replacements is never refused as too long;
// whether a run goes beyond it depends on the whole text's length, so such a run waits for more
// text, and Finish tells the refusal once all of it has been taken. A refused text's output is
// incomplete and must not be saved.
class StreamedReplace {
 public:
  StreamedReplace(std::string_view search, std::string_view replacement, bool matchCase,
                  bool rescanning, TextSink& out, std::size_t capacity = kTextCapacity);

  // The caller appends the text's next bytes here, and only appends, then calls Take.
  std::string& Input() { return work_; }
  // Replaces in what Input() holds, up to what the bytes still to come could change; last: no
  // more come, and everything goes out.
  void Take(bool last);
  // After the last Take: throws the refusal of the replacement that first breaks a limit, each
  // replacement checked in this order: EInvalidOperation where the text would grow beyond the
  // capacity, EReplaceNeverEnds where every replacement leaves an occurrence behind (at the
  // first), EReplaceTooLong beyond ReplacementBound() of the whole text's length.
  void Finish() const;
  std::int64_t Count() const { return count_; }

 private:
  // The steps of Take, one for each kind of run.
  void ReplaceOverTheInput(bool last);
  // False where the run waits for more text to know whether the bound allows it.
  bool ReplaceIntoHeld(bool last);
  // The next replacement, or why the run waits or stops before it.
  enum class Next { kReplace, kWait, kStop };
  Next Before(std::uint64_t step, std::uint64_t refusedAt, std::uint64_t boundAt, bool last) const;
  void ReplaceAt(std::size_t at);
  void MoveRestToFront();

  std::string_view View() const { return std::string_view(work_).substr(begin_); }
  void Prepend(std::string_view bytes);
  void Flush(bool all);
  // Number of the replacement that a text of that length refuses: for growing beyond the
  // capacity, and for running beyond the bound (or at once where every replacement leaves a new
  // occurrence).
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
