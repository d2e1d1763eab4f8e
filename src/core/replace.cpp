#include "replace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace tramsel {
namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string Folded(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Fold);
  return out;
}

// Eight candidate positions at a time: the high bit of a byte is set where it holds c.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;

std::uint64_t Load(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint64_t EqualBytes(std::uint64_t word, std::uint64_t broadcast) {
  const std::uint64_t x = word ^ broadcast;
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// a-z to A-Z in every byte of the word; bytes with the high bit set stay.
std::uint64_t FoldWord(std::uint64_t word) {
  const std::uint64_t low7 = word & kLow7;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = atLeastA & ~aboveZ & ~word & kHigh;
  return word - (lower >> 2);  // 0x80 >> 2 == 'a' - 'A'
}

int FirstByteOf(std::uint64_t hits) {
  return (std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                     : std::countl_zero(hits)) /
         8;
}

// Finds the search text, in the folded view of the text when case does not matter. Candidates
// are positions whose first and last bytes match, tested eight at a time.
class Finder {
 public:
  Finder(std::string_view search, bool matchCase)
      : search_(search),
        matchCase_(matchCase),
        first_(kOnes * static_cast<unsigned char>(search.front())),
        last_(kOnes * static_cast<unsigned char>(search.back())) {}

  std::size_t size() const { return search_.size(); }

  // Leftmost occurrence that lies wholly in text, or npos.
  std::size_t Find(std::string_view text) const {
    const std::size_t m = search_.size();
    if (text.size() < m) return std::string_view::npos;
    const char* const begin = text.data();
    const char* const lastStart = begin + (text.size() - m);
    const char* p = begin;
    for (; lastStart - p >= 8; p += 8) {
      std::uint64_t head = Load(p);
      std::uint64_t tail = Load(p + m - 1);
      if (!matchCase_) {
        head = FoldWord(head);
        tail = FoldWord(tail);
      }
      for (std::uint64_t hits = EqualBytes(head, first_) & EqualBytes(tail, last_); hits != 0;
           hits &= hits - 1) {
        const char* candidate = p + FirstByteOf(hits);
        if (MatchesAt(candidate)) return static_cast<std::size_t>(candidate - begin);
      }
    }
    for (; p <= lastStart; ++p) {
      if (MatchesAt(p)) return static_cast<std::size_t>(p - begin);
    }
    return std::string_view::npos;
  }

 private:
  bool MatchesAt(const char* p) const {
    if (matchCase_) return std::memcmp(p, search_.data(), search_.size()) == 0;
    for (std::size_t i = 0; i < search_.size(); ++i) {
      if (Fold(p[i]) != search_[i]) return false;
    }
    return true;
  }

  std::string_view search_;
  bool matchCase_;
  std::uint64_t first_;
  std::uint64_t last_;
};

// Text still to be scanned, in front of the unread rest of the source. It grows at the front
// (a replacement, bytes taken back from the output) and at the back (bytes taken from the
// source), and shrinks at the front; each costs time in proportion to the bytes moved.
class PendingText {
 public:
  std::string_view View() const { return std::string_view(buf_).substr(begin_); }
  bool empty() const { return begin_ == buf_.size(); }

  void Prepend(std::string_view s) {
    if (s.size() > begin_) {
      const std::size_t room = 2 * (s.size() + View().size()) + 64;
      std::string grown(room, '\0');
      grown.append(View());
      buf_.swap(grown);
      begin_ = room;
    }
    begin_ -= s.size();
    std::memcpy(buf_.data() + begin_, s.data(), s.size());
  }
  void Append(std::string_view s) { buf_.append(s); }
  void DropFront(std::size_t n) { begin_ += n; }
  void Clear() { buf_.resize(begin_ = std::min(buf_.size(), kRoom)); }

 private:
  static constexpr std::size_t kRoom = 256;
  std::string buf_;
  std::size_t begin_ = 0;
};

// Refuses the runs that do not end, before the buffer is touched.
class RunGuard {
 public:
  RunGuard(std::size_t length, std::string_view search, std::string_view replacement,
           bool matchCase)
      : length_(length),
        growth_(static_cast<std::int64_t>(replacement.size()) -
                static_cast<std::int64_t>(search.size())),
        limit_(static_cast<std::int64_t>(length) + kExtraReplacements),
        // Every replacement would leave a new occurrence behind.
        selfFeeding_((matchCase ? std::string(replacement) : Folded(replacement)).find(search) !=
                     std::string::npos) {}

  void Count() {
    ++count_;
    length_ = static_cast<std::size_t>(static_cast<std::int64_t>(length_) + growth_);
    if (selfFeeding_ || count_ > limit_ || length_ > TextBuffer::kCapacity) {
      throw EReplaceNeverEnds();
    }
  }
  std::int64_t count() const { return count_; }

 private:
  static constexpr std::int64_t kExtraReplacements = std::int64_t{1} << 20;
  std::size_t length_;
  std::int64_t growth_;
  std::int64_t limit_;
  bool selfFeeding_;
  std::int64_t count_ = 0;
};

}  // namespace

std::int64_t ReplaceAllRescanning(TextBuffer& buffer, std::string_view search,
                                  std::string_view replacement, bool matchCase) {
  if (search.empty()) return 0;
  const std::string_view source = buffer.Text();
  const Finder finder(search, matchCase);
  RunGuard guard(source.size(), search, replacement, matchCase);
  const std::size_t m = search.size();

  // The text is always out + pending + source[pos..]. No occurrence starts inside out. After a
  // replacement at p the next one cannot start before p - m + 1, so the last m - 1 bytes of out
  // go back into pending and the scan goes on from there instead of from the start.
  std::string out;
  PendingText pending;
  std::size_t pos = 0;
  std::size_t fromSource = 0;  // the tail of pending that is still source[pos - fromSource, pos)

  const auto replaced = [&] {
    guard.Count();
    pending.Prepend(replacement);
    const std::size_t back = std::min(m - 1, out.size());
    pending.Prepend(std::string_view(out).substr(out.size() - back));
    out.resize(out.size() - back);
  };

  while (true) {
    if (pending.empty()) {
      const std::size_t at = finder.Find(source.substr(pos));
      if (at == std::string_view::npos) break;
      if (guard.count() == 0) {
        out = buffer.TakeSpare(replacement.size() > m ? source.size() + source.size() / 8
                                                      : source.size());
      }
      out.append(source.substr(pos, at));
      pos += at + m;
      replaced();
      continue;
    }
    // Whole windows for every position of pending that is not source text.
    const std::size_t take = std::min(m - 1 - std::min(fromSource, m - 1), source.size() - pos);
    pending.Append(source.substr(pos, take));
    pos += take;
    fromSource += take;

    const std::string_view view = pending.View();
    const std::size_t at = finder.Find(view);
    if (at == std::string_view::npos) {
      // The source bytes at its end go back to the fast scan of the source.
      out.append(view.substr(0, view.size() - fromSource));
      pos -= fromSource;
      fromSource = 0;
      pending.Clear();
      continue;
    }
    out.append(view.substr(0, at));
    fromSource = std::min(fromSource, view.size() - at - m);
    pending.DropFront(at + m);
    replaced();
  }

  if (guard.count() > 0) {
    out.append(source.substr(pos));
    buffer.SetText(std::move(out));
  }
  return guard.count();
}

std::int64_t ReplaceAllOnce(TextBuffer& buffer, std::string_view search,
                            std::string_view replacement, bool matchCase) {
  if (search.empty()) return 0;
  const std::string_view source = buffer.Text();
  const Finder finder(search, matchCase);
  const std::size_t m = search.size();

  std::string out;
  std::int64_t count = 0;
  std::size_t length = source.size();
  std::size_t pos = 0;
  for (std::size_t at; (at = finder.Find(source.substr(pos))) != std::string_view::npos;) {
    if (count == 0) {
      out = buffer.TakeSpare(replacement.size() > m ? source.size() + source.size() / 8
                                                    : source.size());
    }
    length = length - m + replacement.size();
    if (length > TextBuffer::kCapacity) throw EInvalidOperation();
    out.append(source.substr(pos, at));
    out.append(replacement);
    pos += at + m;
    ++count;
  }
  if (count > 0) {
    out.append(source.substr(pos));
    buffer.SetText(std::move(out));
  }
  return count;
}

}  // namespace tramsel
