// The replace loops on a text that arrives in pieces must give what they give on the whole text:
// the same result, count and refusal, however the text is cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/replace.h"

namespace tramsel {
namespace {

struct Outcome {
  std::string text;
  std::int64_t count = 0;
  std::string refusal;  // "", "never ends" or "capacity"
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << (o.refusal.empty() ? testing::PrintToString(o.text.substr(0, 60)) : o.refusal) << " #"
       << o.count;
}

template <typename F>
Outcome Catching(F&& run) {
  Outcome o;
  try {
    run(o);
  } catch (const EReplaceNeverEnds&) {
    o = {"", 0, "never ends"};
  } catch (const EReplaceTooLong& e) {
    o = {"", 0, std::string("too long: ") + e.what()};
  } catch (const EInvalidOperation&) {
    o = {"", 0, "capacity"};
  }
  return o;
}

// The loop on the whole text, as the text buffer runs it.
Outcome Whole(const std::string& text, const std::string& search, const std::string& replacement,
              bool matchCase, bool rescanning) {
  return Catching([&](Outcome& o) {
    TextBuffer b;
    b.SetText(text);
    o.count = rescanning ? ReplaceAllRescanning(b, search, replacement, matchCase)
                         : ReplaceAllOnce(b, search, replacement, matchCase);
    o.text = b.Text();
  });
}

// The same text fed in pieces of the given lengths (the last one repeats).
Outcome Streamed(const std::string& text, const std::string& search, const std::string& replacement,
                 bool matchCase, bool rescanning, const std::vector<std::size_t>& pieces,
                 std::size_t capacity = TextBuffer::kCapacity) {
  return Catching([&](Outcome& o) {
    StringSink sink(o.text);
    StreamedReplace replace(search, replacement, matchCase, rescanning, sink, capacity);
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
      const std::size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], text.size() - at);
      replace.Input().append(text, at, n);
      at += n;
      replace.Take(false);
    }
    replace.Take(true);
    replace.Finish();
    o.count = replace.Count();
  });
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& alphabet, int lo, int hi) {
  std::string s;
  for (int n = std::uniform_int_distribution<int>(lo, hi)(rng); n > 0; --n)
    s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

TEST(StreamedReplace, AgreesWithTheWholeTextLoopsHoweverTheTextIsCut) {
  std::mt19937 rng(5150);
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "A", "b", "B", "\r\n", "\xC3\xA4"}, {"a", "b"}, {"a", "A", "b"}};
  int replaced = 0, refused = 0;
  for (int i = 0; i < 6000; ++i) {
    const auto& alphabet = alphabets[i % 3];
    const std::string text = Pick(rng, alphabet, 0, i % 10 == 0 ? 80 : 14);
    std::string search = Pick(rng, alphabet, 1, 3);
    const std::string replacement = Pick(rng, alphabet, 0, 3);
    const bool matchCase = rng() % 2 == 0;
    const bool rescanning = rng() % 4 != 0;
    if (!matchCase) {
      for (char& c : search)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    std::vector<std::size_t> pieces;
    for (int k = 0; k < 5; ++k) pieces.push_back(1 + rng() % 5);
    const Outcome whole = Whole(text, search, replacement, matchCase, rescanning);
    const Outcome streamed = Streamed(text, search, replacement, matchCase, rescanning, pieces);
    ASSERT_EQ(streamed, whole) << testing::PrintToString(text) << " " << search << " -> "
                               << replacement << (matchCase ? "" : " folded")
                               << (rescanning ? " rescanning" : " once");
    (whole.refusal.empty() ? replaced : refused) += whole.count > 0 || !whole.refusal.empty();
  }
  EXPECT_GT(replaced, 2000);
  EXPECT_GT(refused, 100);
}

// Texts longer than what is held back at a time, in the pieces a file is read in.
TEST(StreamedReplace, LongTextsAndRunsThatReachFarBack) {
  const std::size_t mib = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string text, search, replacement;
    bool matchCase;
  } cases[] = {
      // Every replacement forms the next occurrence one byte further back, over the whole text.
      {"walks back over megabytes", std::string(3 * mib, 'b') + "a", "ba", "a", true},
      {"an empty replacement joins both sides",
       std::string(2 * mib, 'a') + std::string(2 * mib, 'b'), "ab", "", true},
      {"joints at one place", std::string(mib + 5, 'a') + std::string(mib, 'b'), "ab", "a", true},
      {"plain, folded", std::string(3 * mib, 'x') + "aLt" + std::string(mib, 'y') + "ALT", "ALT",
       "neu", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = Whole(c.text, c.search, c.replacement, c.matchCase, true);
    ASSERT_TRUE(whole.refusal.empty());
    EXPECT_EQ(Streamed(c.text, c.search, c.replacement, c.matchCase, true, {256 * 1024}), whole);
    EXPECT_EQ(Streamed(c.text, c.search, c.replacement, c.matchCase, true, {4093, 1, 77777}),
              whole);
  }
}

// The bound counts the whole text's length: a run refused on a short text ends within it on the
// same text followed by enough other bytes, though those arrive only after the run.
TEST(StreamedReplace, TheBoundCountsTheWholeLength) {
  const std::string sorting = std::string(1100, 'a') + std::string(1100, 'b');  // 1,210,000 steps
  struct Case {
    std::string text;
    const char* replacement;
    const char* refusal;
  } cases[] = {
      {sorting, "ba",
       "too long: Die Ersetzung wird abgebrochen: sie bräuchte mehr als 1050776 Ersetzungen"},
      {sorting + std::string(200000, 'x'), "ba", ""},
      // grows for ever
      {"aab" + std::string(100000, 'x'), "bbaa",
       "too long: Die Ersetzung wird abgebrochen: sie bräuchte mehr als 1148579 Ersetzungen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const Outcome whole = Whole(c.text, "ab", c.replacement, true, true);
    EXPECT_EQ(whole.refusal, c.refusal);
    EXPECT_EQ(Streamed(c.text, "ab", c.replacement, true, true, {4096}), whole);
    EXPECT_EQ(Streamed(c.text, "ab", c.replacement, true, true, {1, 100000}), whole);
  }
}

// Growth beyond the capacity is refused as the whole-text loop refuses it, before the bound.
TEST(StreamedReplace, CapacityComesBeforeTheBound) {
  struct Case {
    std::string text, search, replacement;
    bool rescanning;
    std::size_t capacity;
    const char* refusal;
  } cases[] = {
      {std::string(60, 'a'), "a", "bb", false, 120, ""},
      {std::string(60, 'a'), "a", "bb", false, 119, "capacity"},
      {"aab", "ab", "bbaa", true, 200, "capacity"},  // grows for ever: the capacity first
      {"x", "x", "xx", true, 1, "capacity"},         // leaves its occurrence, and grows
      {"x", "x", "xx", true, 2, "never ends"},
      {std::string(50, 'x'), "xx", "x", true, 10, ""},  // shrinking runs never meet it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.search + " -> " + c.replacement);
    EXPECT_EQ(
        Streamed(c.text, c.search, c.replacement, true, c.rescanning, {3}, c.capacity).refusal,
        c.refusal);
  }
}

}  // namespace
}  // namespace tramsel
