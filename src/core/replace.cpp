#include "core/replace.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/ascii_bytes.h"
#include "core/file_io.h"

namespace tramsel {
namespace {

using words::EqualBytes;
using words::FirstByte;
using words::kOnes;
using words::Load;

// Finds the search text, in the folded view of the text when case does not matter. Candidates
// are positions whose first and last bytes match, tested eight at a time.
class Finder {
 public:
  Finder(std::string_view search, bool matchCase)
      : search_(search),
        matchCase_(matchCase),
        first_(kOnes * static_cast<unsigned char>(search.front())),
        last_(kOnes * static_cast<unsigned char>(search.back())),
        // The folded text holds no a-z: such a search matches nowhere.
        never_(!matchCase && std::any_of(search.begin(), search.end(),
                                         [](char c) { return c >= 'a' && c <= 'z'; })) {}

  std::size_t size() const { return search_.size(); }

  // Leftmost occurrence that lies wholly in text, or npos.
  std::size_t Find(std::string_view text) const {
    const std::size_t m = search_.size();
    if (text.size() < m || never_) return std::string_view::npos;
    const char* const begin = text.data();
    const char* const lastStart = begin + (text.size() - m);
    const char* p = begin;
#if defined(__SSE2__)
    // Sixteen candidates at a time, tested at the first, second and last byte of the search.
    // Folding A-Z and a-z together is clearing bit 5, which is right for a letter of the search
    // only; any other byte must match as it is.
    const auto mask = [&](char c) {
      return _mm_set1_epi8(!matchCase_ && c >= 'A' && c <= 'Z' ? '\xDF' : '\xFF');
    };
    const auto equal = [](const char* at, __m128i mask, __m128i byte) {
      return _mm_cmpeq_epi8(
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask), byte);
    };
    const std::size_t second = m > 2 ? 1 : 0;
    const __m128i firstMask = mask(search_.front());
    const __m128i secondMask = mask(search_[second]);
    const __m128i lastMask = mask(search_.back());
    const __m128i first = _mm_set1_epi8(search_.front());
    const __m128i secondByte = _mm_set1_epi8(search_[second]);
    const __m128i last = _mm_set1_epi8(search_.back());
    for (; lastStart - p >= 16; p += 16) {
      auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_and_si128(equal(p, firstMask, first), equal(p + second, secondMask, secondByte)),
          equal(p + m - 1, lastMask, last))));
      for (; hits != 0; hits &= hits - 1) {
        const char* candidate = p + std::countr_zero(hits);
        if (Matches(candidate, 1, m - 1)) return static_cast<std::size_t>(candidate - begin);
      }
    }
#endif
    for (; lastStart - p >= 8; p += 8) {
      std::uint64_t head = Load(p);
      std::uint64_t tail = Load(p + m - 1);
      if (!matchCase_) {
        head = words::Fold(head);
        tail = words::Fold(tail);
      }
      for (std::uint64_t hits = EqualBytes(head, first_) & EqualBytes(tail, last_); hits != 0;
           hits &= hits - 1) {
        const char* candidate = p + FirstByte(hits);
        if (Matches(candidate, 1, m - 1)) return static_cast<std::size_t>(candidate - begin);
      }
    }
    for (; p <= lastStart; ++p) {
      if (Matches(p, 0, m)) return static_cast<std::size_t>(p - begin);
    }
    return std::string_view::npos;
  }

 private:
  // Bytes [from, to) of the search at p; search texts are short, a call to memcmp costs more.
  bool Matches(const char* p, std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      if ((matchCase_ ? p[i] : FoldByte(p[i])) != search_[i]) return false;
    }
    return true;
  }

  std::string_view search_;
  bool matchCase_;
  std::uint64_t first_;
  std::uint64_t last_;
  bool never_;
};

// Whether an occurrence can overlap an inserted replacement: only then can replacements form
// new occurrences at their joints.
bool CanOverlap(std::string_view search, std::string_view foldedReplacement) {
  const auto m = static_cast<std::ptrdiff_t>(search.size());
  const auto r = static_cast<std::ptrdiff_t>(foldedReplacement.size());
  for (std::ptrdiff_t shift = 1 - m; shift < r; ++shift) {  // search starts at shift in R
    bool fits = true;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -shift); fits && i < m && shift + i < r;
         ++i) {
      fits = search[i] == foldedReplacement[shift + i];
    }
    if (fits) return true;
  }
  return false;
}

}  // namespace

std::int64_t ReplacementBound(std::size_t textLength) {
  return static_cast<std::int64_t>(textLength) + (std::int64_t{1} << 20);
}

namespace {

constexpr std::uint64_t kNever = ~std::uint64_t{0};
// Decided text goes out in pieces of about the size in which it is written.
constexpr std::size_t kHandOnAt = kWritePiece;

}  // namespace

StreamedReplace::StreamedReplace(std::string_view search, std::string_view replacement,
                                 bool matchCase, bool rescanning, TextSink& out,
                                 std::size_t capacity)
    : search_(search),
      replacement_(replacement),
      matchCase_(matchCase),
      growth_(static_cast<std::int64_t>(replacement.size()) -
              static_cast<std::int64_t>(search.size())),
      capacity_(capacity),
      out_(out),
      frontRoom_(search.size() + replacement.size() + 64) {
  const std::string folded = matchCase ? std::string(replacement) : AsciiUpper(replacement);
  // Where no occurrence can overlap an inserted replacement, none forms at a joint either: one
  // pass gives the same result, and no bound applies (the usual case, as 'alt' -> 'neu').
  rescanning_ = rescanning && !search.empty() && CanOverlap(search, folded);
  selfFeeding_ = rescanning_ && folded.find(search) != std::string::npos;
  inPlace_ = !rescanning_ && !search.empty() && replacement.size() <= search.size();
  // Can an occurrence start before a replacement, in the bytes in front of it and reaching
  // into it? Then replacements may walk back over any amount of decided text (as 'ba' -> 'a'
  // on bbbba), and none of it is final before the end.
  for (std::size_t shift = 1; rescanning_ && shift < search.size(); ++shift) {
    const std::size_t n = std::min(folded.size(), search.size() - shift);
    if (std::string_view(search).substr(shift, n) == std::string_view(folded).substr(0, n)) {
      walksBack_ = true;
      break;
    }
  }
  work_.assign(frontRoom_, '\0');
  begin_ = seen_ = frontRoom_;
}

std::uint64_t StreamedReplace::CapacityStep(std::uint64_t length) const {
  if (growth_ <= 0) return kNever;
  if (length > capacity_) return 1;
  return (capacity_ - length) / static_cast<std::uint64_t>(growth_) + 1;
}

std::uint64_t StreamedReplace::BoundStep(std::uint64_t length) const {
  if (selfFeeding_) return 1;
  if (!rescanning_) return kNever;
  return static_cast<std::uint64_t>(ReplacementBound(static_cast<std::size_t>(length))) + 1;
}

void StreamedReplace::Prepend(std::string_view bytes) {
  if (bytes.size() > begin_) {
    const std::string_view rest = View();
    const std::size_t room = 2 * (bytes.size() + rest.size()) + frontRoom_;
    std::string grown(room, '\0');
    grown.append(rest);
    work_.swap(grown);
    begin_ = room;
  }
  begin_ -= bytes.size();
  std::memcpy(work_.data() + begin_, bytes.data(), bytes.size());
}

void StreamedReplace::Flush(bool all) {
  if (!all && (held_.size() < kHandOnAt || walksBack_)) return;
  // Otherwise rescanning takes back fewer bytes than the search has: those stay.
  const std::size_t keep = all || !rescanning_ ? 0 : std::min(search_.size() - 1, held_.size());
  out_.Write(std::string_view(held_).substr(0, held_.size() - keep));
  held_.erase(0, held_.size() - keep);
}

void StreamedReplace::Take(bool last) {
  length_ += work_.size() - seen_;
  bool waiting = false;
  if (stopped_) {
    begin_ = work_.size();  // only counts for the length now
  } else if (search_.empty()) {
    held_.append(View());
    begin_ = work_.size();
  } else if (inPlace_) {
    ReplaceOverTheInput(last);
  } else {
    waiting = !ReplaceIntoHeld(last);
  }
  // A waiting run keeps everything where it is.
  if (!waiting) MoveRestToFront();
  seen_ = work_.size();
  if (!stopped_) Flush(last);
}

// One pass that never grows the text: written over itself, the write position behind every byte
// still to be read, and handed on from there (no refusal is possible).
void StreamedReplace::ReplaceOverTheInput(bool last) {
  const std::size_t m = search_.size();
  const Finder finder(search_, matchCase_);
  char* const text = work_.data();
  std::size_t write = begin_;
  std::size_t read = begin_;
  while (true) {
    const std::string_view rest(text + read, work_.size() - read);
    const std::size_t at = finder.Find(rest);
    const std::size_t keep = last ? 0 : std::min(m - 1, rest.size());
    const std::size_t unchanged = at == std::string_view::npos ? rest.size() - keep : at;
    if (write != read) std::memmove(text + write, text + read, unchanged);
    write += unchanged;
    read += unchanged;
    if (at == std::string_view::npos) break;
    ++count_;
    std::memcpy(text + write, replacement_.data(), replacement_.size());
    write += replacement_.size();
    read += m;
  }
  out_.Write(std::string_view(text + begin_, write - begin_));
  begin_ = read;
}

bool StreamedReplace::ReplaceIntoHeld(bool last) {
  const std::size_t m = search_.size();
  const Finder finder(search_, matchCase_);
  // Growing beyond the capacity only comes sooner as the text gets longer, so what came so far
  // decides it. The bound grows with the text's length: beyond it the run waits for the rest,
  // which may allow it, and is refused only when the whole length is known.
  const std::uint64_t refusedAt = CapacityStep(length_);
  const std::uint64_t boundAt = BoundStep(length_);
  while (true) {
    const std::string_view view = View();
    const std::size_t at = finder.Find(view);
    if (at == std::string_view::npos) {
      // An occurrence may still start in the last m - 1 bytes.
      const std::size_t keep = last ? 0 : std::min(m - 1, view.size());
      held_.append(view.substr(0, view.size() - keep));
      begin_ += view.size() - keep;
      return true;
    }
    switch (Before(static_cast<std::uint64_t>(count_) + 1, refusedAt, boundAt, last)) {
      case Next::kReplace:
        ReplaceAt(at);
        break;
      case Next::kWait:
        return false;
      case Next::kStop:
        stopped_ = true;
        begin_ = work_.size();
        return true;
    }
  }
}

StreamedReplace::Next StreamedReplace::Before(std::uint64_t step, std::uint64_t refusedAt,
                                              std::uint64_t boundAt, bool last) const {
  if (step >= refusedAt || (step >= boundAt && last)) return Next::kStop;
  if (step >= boundAt) return Next::kWait;
  return Next::kReplace;
}

// Replaces the occurrence at at in View(): what lies before it is decided.
void StreamedReplace::ReplaceAt(std::size_t at) {
  const std::size_t m = search_.size();
  ++count_;
  held_.append(View().substr(0, at));
  begin_ += at + m;
  if (!rescanning_) {
    held_.append(replacement_);
    return;
  }
  // The next occurrence cannot start before at - m + 1: the replacement and the m - 1 bytes
  // before it are scanned again.
  Prepend(replacement_);
  const std::size_t back = std::min(m - 1, held_.size());
  Prepend(std::string_view(held_).substr(held_.size() - back));
  held_.resize(held_.size() - back);
}

// What is left is shorter than the search: it moves to the front for the next bytes.
void StreamedReplace::MoveRestToFront() {
  if (begin_ <= frontRoom_) return;
  const std::size_t rest = work_.size() - begin_;
  std::memmove(work_.data() + frontRoom_, work_.data() + begin_, rest);
  work_.resize(frontRoom_ + rest);
  begin_ = frontRoom_;
}

void StreamedReplace::Finish() const {
  const std::uint64_t capacityStep = CapacityStep(length_);
  const std::uint64_t boundStep = BoundStep(length_);
  if (!stopped_ && static_cast<std::uint64_t>(count_) < std::min(capacityStep, boundStep)) return;
  // Each replacement tests the length first.
  if (capacityStep <= boundStep) throw EInvalidOperation();
  if (selfFeeding_) throw EReplaceNeverEnds();
  throw EReplaceTooLong(ReplacementBound(static_cast<std::size_t>(length_)));
}

}  // namespace tramsel
