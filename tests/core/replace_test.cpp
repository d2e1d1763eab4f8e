#include "core/replace.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "replace_models.h"

namespace tramsel {
namespace {

using model::Folded;
using model::OnceModel;
using model::Outcome;
using model::RestartModel;
using model::SelfFeeding;

TextBuffer WithText(std::string text) {
  TextBuffer b;
  b.SetText(std::move(text));
  return b;
}

using Routine = std::int64_t (*)(TextBuffer&, std::string_view, std::string_view, bool);

struct Example {
  const char* name;
  std::string text;
  std::string search;
  std::string replacement;
  bool matchCase;
  std::string after;
  std::int64_t count;
};

void RunExamples(Routine routine, const std::vector<Example>& examples) {
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    TextBuffer b = WithText(e.text);
    const auto revision = b.Revision();
    EXPECT_EQ(routine(b, e.search, e.replacement, e.matchCase), e.count);
    EXPECT_EQ(b.Text(), e.after);
    EXPECT_EQ(b.Revision() != revision, e.after != e.text);
  }
}

TEST(ReplaceAllRescanning, Examples) {
  RunExamples(
      ReplaceAllRescanning,
      {
          {"no occurrence", "hello world", "xyz", "q", true, "hello world", 0},
          {"joints are replaced too", "aaabbb", "ab", "a", true, "aaa", 3},
          {"joints, case folded", "aaabbb", "AB", "a", false, "aaa", 3},
          {"leftmost of overlapping", "aaa", "aa", "b", true, "ba", 1},
          {"any case matches", "xAbC abc", "ABC", "neu", false, "xneu neu", 2},
          {"inserted as passed", "x.Html", "HTML", "php", false, "x.php", 1},
          {"lower-case search finds nothing folded", "xAbC abc", "abc", "Q", false, "xAbC abc", 0},
          {"match case", "ABC abc", "abc", "x", true, "ABC x", 1},
          {"only a-z fold", "M\xC3\xBCller M\xC3\xBCLLER M\xC3\x9CLLER", "M\xC3\xBCLLER", "X",
           false, "X X M\xC3\x9CLLER", 2},
          {"third line", "ab\r\ncd\r\nxyz!", "xyz", "Q", true, "ab\r\ncd\r\nQ!", 1},
          {"break in the search", "a\r\nb\r\nc", "\r\nb", "", true, "a\r\nc", 1},
          {"empty search", "abc", "", "x", true, "abc", 0},
          {"empty replacement", "xaxbx", "x", "", true, "ab", 3},
          {"nul bytes", std::string("a\0b\0", 4), std::string("\0", 1), "-", true, "a-b-", 2},
          {"ends after growing", "abab", "ab", "bba", true, "bbbbbbaa", 4},
      });
}

TEST(ReplaceAllOnce, Examples) {
  RunExamples(ReplaceAllOnce,
              {
                  {"no occurrence", "hello", "xyz", "q", true, "hello", 0},
                  {"no rescan at joints", "aaabbb", "ab", "a", true, "aaabb", 1},
                  {"leftmost of overlapping", "aaa", "aa", "b", true, "ba", 1},
                  {"non-overlapping", "aaaa", "aa", "b", true, "bb", 2},
                  {"replacement holds the search", "a.html b.html", "html", "shtml", true,
                   "a.shtml b.shtml", 2},
                  {"folded", "x.Html y.HTML", "HTML", "shtml", false, "x.shtml y.shtml", 2},
                  {"lower-case search finds nothing folded", "abc", "abc", "Q", false, "abc", 0},
                  {"only a-z fold", "M\xC3\xBCller M\xC3\x9CLLER", "M\xC3\xBCLLER", "X", false,
                   "X M\xC3\x9CLLER", 1},
                  {"empty search", "abc", "", "x", true, "abc", 0},
              });
}

// ---------------------------------------------------------------------------------------------
// Against the models, on many small texts over a tiny alphabet.

std::string Pick(std::mt19937& rng, const std::vector<std::string>& pieces, int lo, int hi) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(lo, hi)(rng);
  for (int i = 0; i < n; ++i) {
    s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  }
  return s;
}

// Letters in both cases, breaks, and two-byte characters; and dense ones, where occurrences
// keep forming at the joints.
const std::vector<std::vector<std::string>> kAlphabets = {
    {"a", "A", "b", "B", "\r", "\n", "\xC3\xA4", "\xC3\x84"}, {"a", "b"}, {"a", "A", "b"}};

struct Draw {
  std::string text, search, replacement;
  bool matchCase;
};

Draw RandomDraw(std::mt19937& rng, const std::vector<std::string>& alphabet, int maxTextPieces) {
  Draw d;
  d.text = Pick(rng, alphabet, 0, maxTextPieces);
  d.search = Pick(rng, alphabet, 1, 3);
  d.replacement = Pick(rng, alphabet, 0, 3);
  d.matchCase = rng() % 2 == 0;
  // The caller folds the search; now and then it does not, which must match nothing.
  if (!d.matchCase && rng() % 8 != 0) d.search = Folded(d.search);
  return d;
}

std::string Describe(const Draw& d) {
  return testing::PrintToString(d.text) + " " + testing::PrintToString(d.search) + " -> " +
         testing::PrintToString(d.replacement) + (d.matchCase ? " match case" : " folded");
}

TEST(ReplaceAllRescanning, AgreesWithTheRestartingLoop) {
  std::mt19937 rng(20240611);
  int ended = 0, selfFeeding = 0, endless = 0;
  for (int i = 0; i < 9000; ++i) {
    const Draw d = RandomDraw(rng, kAlphabets[i % 3], i % 10 == 0 ? 60 : 12);
    TextBuffer b = WithText(d.text);
    if (SelfFeeding(d.text, d.search, d.replacement, d.matchCase)) {
      ++selfFeeding;
      ASSERT_THROW(ReplaceAllRescanning(b, d.search, d.replacement, d.matchCase), EReplaceNeverEnds)
          << Describe(d);
      ASSERT_EQ(b.Text(), d.text) << Describe(d);
      continue;
    }
    auto model = RestartModel(d.text, d.search, d.replacement, d.matchCase, 20000, 4000);
    std::int64_t count = 0;
    try {
      count = ReplaceAllRescanning(b, d.search, d.replacement, d.matchCase);
    } catch (const EReplaceTooLong&) {
      // Only for runs that also outlast the model's patience, e.g. growing without end.
      ASSERT_FALSE(model) << Describe(d);
      ASSERT_EQ(b.Text(), d.text) << Describe(d);
      ++endless;
      continue;
    }
    if (!model) model = RestartModel(d.text, d.search, d.replacement, d.matchCase, 200000, 200000);
    ASSERT_TRUE(model) << "the model gave up on " << Describe(d);
    ++ended;
    ASSERT_EQ(count, model->count) << Describe(d);
    ASSERT_EQ(b.Text(), model->text) << Describe(d);
  }
  // The draw must reach every kind of input.
  EXPECT_GT(ended, 3000);
  EXPECT_GT(selfFeeding, 100);
  EXPECT_GT(endless, 0);
}

TEST(ReplaceAllOnce, AgreesWithASinglePass) {
  std::mt19937 rng(4711);
  for (int i = 0; i < 6000; ++i) {
    const Draw d = RandomDraw(rng, kAlphabets[i % 3], i % 10 == 0 ? 80 : 20);
    const Outcome model = OnceModel(d.text, d.search, d.replacement, d.matchCase);
    TextBuffer b = WithText(d.text);
    ASSERT_EQ(ReplaceAllOnce(b, d.search, d.replacement, d.matchCase), model.count) << Describe(d);
    ASSERT_EQ(b.Text(), model.text) << Describe(d);
  }
}

TEST(ReplaceAllRescanning, AgreesOnLongerTextsWithManyOccurrences) {
  std::mt19937 rng(99);
  const std::vector<std::string> words = {"alt", "ALT", "aLt", "al", "lt", "x", "\r\n", "t"};
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ALT", "neu"}, {"ALT", ""}, {"ALT", "a"}, {"AL", "A"}, {"LT", "L"}, {"ALT", "AL"}};
  for (int i = 0; i < 200; ++i) {
    const std::string text = Pick(rng, words, 100, 600);
    for (const auto& [search, replacement] : pairs) {
      for (const bool matchCase : {true, false}) {
        const auto model = RestartModel(text, search, replacement, matchCase);
        ASSERT_TRUE(model);
        TextBuffer b = WithText(text);
        ASSERT_EQ(ReplaceAllRescanning(b, search, replacement, matchCase), model->count);
        ASSERT_EQ(b.Text(), model->text) << search << " -> " << replacement;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Runs that would not end, or not within the bound

std::string Sorting(std::size_t as, std::size_t bs) {
  return std::string(as, 'a') + std::string(bs, 'b');
}

enum class Stop { kNeverEnds, kTooLong };

struct Refused {
  const char* name;
  std::string text;
  std::string search;
  std::string replacement;
  bool matchCase;
  Stop stop;
};

std::string TooLongMessage(std::size_t textLength) {
  return "Die Ersetzung wird abgebrochen: sie bräuchte mehr als " +
         std::to_string(ReplacementBound(textLength)) + " Ersetzungen";
}

TEST(ReplaceAllRescanning, RefusesRunsThatDoNotEndWithinTheBound) {
  // 'ab' -> 'ba' makes one replacement per pair of an 'a' before a 'b'.
  static_assert(1030 * 1030 > 2060 + (1 << 20), "ends, but beyond the bound");
  const std::vector<Refused> cases = {
      {"replacement holds the search", "a.html", "html", "shtml", true, Stop::kNeverEnds},
      {"replacement equals the search", "abc", "b", "b", true, Stop::kNeverEnds},
      {"folded replacement holds the search", "x", "X", "x", false, Stop::kNeverEnds},
      {"grows at a joint for ever", "aab", "ab", "bbaa", true, Stop::kTooLong},
      {"folded, grows for ever", "AAB", "AB", "bBaA", false, Stop::kTooLong},
      {"ends after 1030 * 1030", Sorting(1030, 1030), "ab", "ba", true, Stop::kTooLong},
      {"ends after one more than the bound", Sorting(3, 524290), "ab", "ba", true, Stop::kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer b = WithText(c.text);
    const auto revision = b.Revision();
    try {
      ReplaceAllRescanning(b, c.search, c.replacement, c.matchCase);
      ADD_FAILURE() << "not refused";
    } catch (const EReplaceNeverEnds& e) {
      EXPECT_EQ(c.stop, Stop::kNeverEnds);
      EXPECT_STREQ(e.what(),
                   "Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen");
    } catch (const EReplaceTooLong& e) {
      EXPECT_EQ(c.stop, Stop::kTooLong);
      EXPECT_EQ(e.what(), TooLongMessage(c.text.size()));
    }
    EXPECT_EQ(b.Text(), c.text);
    EXPECT_EQ(b.Revision(), revision);
  }
  // The second-last case needs exactly one replacement more than the bound.
  EXPECT_EQ(3 * 524290, ReplacementBound(3 + 524290) + 1);
}

TEST(ReplaceAllRescanning, KeepsAGivenBound) {
  // A shrinking run, which is otherwise written over the text as it goes.
  TextBuffer within = WithText("aaabbb");
  EXPECT_EQ(ReplaceAllRescanning(within, "ab", "a", true, 3), 3);
  EXPECT_EQ(within.Text(), "aaa");

  TextBuffer beyond = WithText("ab ab ab");
  try {
    ReplaceAllRescanning(beyond, "ab", "a", true, 2);
    ADD_FAILURE() << "not refused";
  } catch (const EReplaceTooLong& e) {
    EXPECT_STREQ(e.what(), "Die Ersetzung wird abgebrochen: sie bräuchte mehr als 2 Ersetzungen");
  }
  EXPECT_EQ(beyond.Text(), "ab ab ab");
}

TEST(ReplaceAllRescanning, EndingRunsWithinTheBoundAreNotRefused) {
  // The replacement holds the search, but nothing matches: the loop ends at once.
  TextBuffer none = WithText("xyz");
  EXPECT_EQ(ReplaceAllRescanning(none, "ab", "abab", true), 0);
  EXPECT_EQ(none.Text(), "xyz");

  // 'ab' -> 'ba' sorts: one replacement for each pair out of order, 500 * 500 in all; and
  // 18 * 61682, exactly the bound.
  for (const auto& [as, bs] : {std::pair{500, 500}, std::pair{18, 61682}}) {
    TextBuffer sort = WithText(Sorting(as, bs));
    EXPECT_EQ(ReplaceAllRescanning(sort, "ab", "ba", true), std::int64_t{as} * bs);
    EXPECT_EQ(sort.Text(), std::string(bs, 'b') + std::string(as, 'a'));
  }
  EXPECT_EQ(18 * 61682, ReplacementBound(18 + 61682));

  // Shrinking runs: one replacement per joint.
  const int n = 300000;
  TextBuffer shrink = WithText(std::string(n, 'a') + std::string(n, 'b'));
  EXPECT_EQ(ReplaceAllRescanning(shrink, "ab", "a", true), n);
  EXPECT_EQ(shrink.Text(), std::string(n, 'a'));
}

}  // namespace
}  // namespace tramsel
