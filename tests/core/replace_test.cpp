// The replace loop of "Ersetzen !" as the batch runs it, on a text that arrives in pieces: against
// worked examples and the slow literal models, the same result, count and refusal however the
// text is cut, and the refusals of runs that do not end within the bound.
#include "core/replace.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/file_edit.h"
#include "core/text_buffer.h"
#include "support/batch_edit.h"
#include "support/files.h"
#include "support/replace_models.h"
#include "support/streamed_replace.h"
#include "support/temp_dir.h"
#include "support/text_model.h"

namespace tramsel {
namespace {

using model::Folded;
using model::OnceModel;
using model::Outcome;
using model::RestartModel;
using model::SelfFeeding;
using test_support::Replaced;
using test_support::StreamReplace;
using test_support::TempDir;

// What the batch leaves in a file that holds text: the refusal it stops with (its message), or
// "" where it saved.
struct InTheFile {
  std::string refusal;
  std::string content;
};

InTheFile ThroughTheBatch(const TempDir& dir, const std::string& text, const std::string& search,
                          const std::string& replacement, bool matchCase) {
  const std::string path = dir / "f.txt";
  test_support::WriteFile(path, text);
  const StartFolder start(dir.Folder());
  TextEdits edits;
  edits.search = search;
  edits.replacement = replacement;
  edits.matchCase = matchCase;
  InTheFile result;
  PreparedEdit edit = test_support::Prepare(start, path, std::make_shared<TextEdits>(edits));
  try {
    SaveEdit(start, edit);
  } catch (const Error& e) {
    result.refusal = e.what();
  }
  result.content = test_support::ReadFile(path);
  return result;
}

struct Example {
  const char* name;
  std::string text;
  std::string search;
  std::string replacement;
  bool matchCase;
  std::string after;
  std::int64_t count;
};

void RunExamples(bool rescanning, const std::vector<Example>& examples) {
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    const Replaced whole = StreamReplace(e.text, e.search, e.replacement, e.matchCase, rescanning);
    EXPECT_EQ(whole.count, e.count);
    EXPECT_EQ(whole.text, e.after);
    // The preview shows the text anew only where it changed.
    TextBuffer preview;
    preview.SetHead(e.text, e.text.size());
    const auto revision = preview.Revision();
    preview.SetHead(whole.text, whole.text.size());
    EXPECT_EQ(preview.Revision() != revision, e.after != e.text);
    EXPECT_EQ(StreamReplace(e.text, e.search, e.replacement, e.matchCase, rescanning, {1}), whole);
  }
}

TEST(ReplaceTest, RescanningExamples) {
  RunExamples(
      true,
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

TEST(ReplaceTest, OnceExamples) {
  RunExamples(false,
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

const std::string kNeverEnds =
    "Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen";

TEST(ReplaceTest, AgreesWithTheRestartingLoop) {
  std::mt19937 rng(20240611);
  TempDir dir;
  int ended = 0, selfFeeding = 0, endless = 0;
  for (int i = 0; i < 9000; ++i) {
    const Draw d = RandomDraw(rng, kAlphabets[i % 3], i % 10 == 0 ? 60 : 12);
    const Replaced run = StreamReplace(d.text, d.search, d.replacement, d.matchCase, true);
    if (SelfFeeding(d.text, d.search, d.replacement, d.matchCase)) {
      ++selfFeeding;
      ASSERT_EQ(run.refusal, "never ends") << Describe(d);
      // A refused file keeps its bytes (where a load's breaks are the text's own).
      if (model::Normalised(d.text) == d.text) {
        const InTheFile file = ThroughTheBatch(dir, d.text, d.search, d.replacement, d.matchCase);
        ASSERT_EQ(file.refusal, kNeverEnds) << Describe(d);
        ASSERT_EQ(file.content, d.text) << Describe(d);
      }
      continue;
    }
    auto model = RestartModel(d.text, d.search, d.replacement, d.matchCase, 20000, 4000);
    if (run.refusal.starts_with("too long")) {
      // Only for runs that also outlast the model's patience, e.g. growing without end.
      ASSERT_FALSE(model) << Describe(d);
      if (model::Normalised(d.text) == d.text) {
        const InTheFile file = ThroughTheBatch(dir, d.text, d.search, d.replacement, d.matchCase);
        ASSERT_EQ("too long: " + file.refusal, run.refusal) << Describe(d);
        ASSERT_EQ(file.content, d.text) << Describe(d);
      }
      ++endless;
      continue;
    }
    ASSERT_EQ(run.refusal, "") << Describe(d);
    if (!model) model = RestartModel(d.text, d.search, d.replacement, d.matchCase, 200000, 200000);
    ASSERT_TRUE(model) << "the model gave up on " << Describe(d);
    ++ended;
    ASSERT_EQ(run.count, model->count) << Describe(d);
    ASSERT_EQ(run.text, model->text) << Describe(d);
  }
  // The draw must reach every kind of input.
  EXPECT_GT(ended, 3000);
  EXPECT_GT(selfFeeding, 100);
  EXPECT_GT(endless, 0);
}

TEST(ReplaceTest, AgreesWithASinglePass) {
  std::mt19937 rng(4711);
  for (int i = 0; i < 6000; ++i) {
    const Draw d = RandomDraw(rng, kAlphabets[i % 3], i % 10 == 0 ? 80 : 20);
    const Outcome model = OnceModel(d.text, d.search, d.replacement, d.matchCase);
    const Replaced run = StreamReplace(d.text, d.search, d.replacement, d.matchCase, false);
    ASSERT_EQ(run.count, model.count) << Describe(d);
    ASSERT_EQ(run.text, model.text) << Describe(d);
  }
}

TEST(ReplaceTest, AgreesOnLongerTextsWithManyOccurrences) {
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
        const Replaced run = StreamReplace(text, search, replacement, matchCase, true);
        ASSERT_EQ(run.count, model->count);
        ASSERT_EQ(run.text, model->text) << search << " -> " << replacement;
      }
    }
  }
}

// The same result, count and refusal however the text is cut, and as the models give where they
// follow the run to its end.
TEST(ReplaceTest, AgreesInOnePieceAndInPiecesHoweverTheTextIsCut) {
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
    if (!matchCase) search = Folded(search);
    std::vector<std::size_t> pieces;
    for (int k = 0; k < 5; ++k) pieces.push_back(1 + rng() % 5);
    const Replaced whole = StreamReplace(text, search, replacement, matchCase, rescanning);
    const Replaced streamed =
        StreamReplace(text, search, replacement, matchCase, rescanning, pieces);
    const std::string trace = testing::PrintToString(text) + " " + search + " -> " + replacement +
                              (matchCase ? "" : " folded") + (rescanning ? " rescanning" : " once");
    ASSERT_EQ(streamed, whole) << trace;
    const auto model = model::Limited(text, search, replacement, matchCase, rescanning,
                                      kTextCapacity, ReplacementBound(text.size()), 20000);
    if (model) {
      ASSERT_EQ(whole, *model) << trace;
    }
    (whole.refusal.empty() ? replaced : refused) += whole.count > 0 || !whole.refusal.empty();
  }
  EXPECT_GT(replaced, 2000);
  EXPECT_GT(refused, 100);
}

// Texts longer than what is held back at a time, in the pieces a file is read in.
TEST(ReplaceTest, LongTextsAndRunsThatReachFarBack) {
  const std::size_t mib = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string text, search, replacement;
    bool matchCase;
    std::string after;
    std::int64_t count;
  } cases[] = {
      // Every replacement forms the next occurrence one byte further back, over the whole text.
      {"walks back over megabytes", std::string(3 * mib, 'b') + "a", "ba", "a", true, "a", 3 * mib},
      {"an empty replacement joins both sides",
       std::string(2 * mib, 'a') + std::string(2 * mib, 'b'), "ab", "", true, "", 2 * mib},
      {"joints at one place", std::string(mib + 5, 'a') + std::string(mib, 'b'), "ab", "a", true,
       std::string(mib + 5, 'a'), mib},
      {"plain, folded", std::string(3 * mib, 'x') + "aLt" + std::string(mib, 'y') + "ALT", "ALT",
       "neu", false, std::string(3 * mib, 'x') + "neu" + std::string(mib, 'y') + "neu", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Replaced whole = StreamReplace(c.text, c.search, c.replacement, c.matchCase, true);
    ASSERT_TRUE(whole.refusal.empty());
    EXPECT_EQ(whole, (Replaced{c.after, c.count, ""}));
    EXPECT_EQ(StreamReplace(c.text, c.search, c.replacement, c.matchCase, true, {256 * 1024}),
              whole);
    EXPECT_EQ(StreamReplace(c.text, c.search, c.replacement, c.matchCase, true, {4093, 1, 77777}),
              whole);
  }
}

// The bound counts the whole text's length: a run refused on a short text ends within it on the
// same text followed by enough other bytes, though those arrive only after the run.
TEST(ReplaceTest, TheBoundCountsTheWholeLength) {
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
    const Replaced whole = StreamReplace(c.text, "ab", c.replacement, true, true);
    EXPECT_EQ(whole.refusal, c.refusal);
    EXPECT_EQ(StreamReplace(c.text, "ab", c.replacement, true, true, {4096}), whole);
    EXPECT_EQ(StreamReplace(c.text, "ab", c.replacement, true, true, {1, 100000}), whole);
  }
}

// Growth beyond the capacity is refused before the bound.
TEST(ReplaceTest, CapacityComesBeforeTheBound) {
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
        StreamReplace(c.text, c.search, c.replacement, true, c.rescanning, {3}, c.capacity).refusal,
        c.refusal);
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

// Edits path through the batch, with the search as given (folded where case does not matter):
// the refusal it stops with rethrown.
void EditFile(const std::string& folder, const std::string& path, const std::string& search,
              const std::string& replacement, bool matchCase) {
  const StartFolder start(folder);
  TextEdits edits;
  edits.search = search;
  edits.replacement = replacement;
  edits.matchCase = matchCase;
  PreparedEdit edit = test_support::Prepare(start, path, std::make_shared<TextEdits>(edits));
  SaveEdit(start, edit);
}

// A refused file keeps its bytes, and the preview that loads it again sees no change.
TEST(ReplaceTest, RefusesRunsThatDoNotEndWithinTheBound) {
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
  TempDir dir;
  const std::string path = dir / "f.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteFile(path, c.text);
    TextBuffer b;
    b.LoadFile(path);
    const auto revision = b.Revision();
    try {
      EditFile(dir.Folder(), path, c.search, c.replacement, c.matchCase);
      ADD_FAILURE() << "not refused";
    } catch (const EReplaceNeverEnds& e) {
      EXPECT_EQ(c.stop, Stop::kNeverEnds);
      EXPECT_STREQ(e.what(),
                   "Die Ersetzung endet nicht: jede Ersetzung bildet ein neues Vorkommen");
    } catch (const EReplaceTooLong& e) {
      EXPECT_EQ(c.stop, Stop::kTooLong);
      EXPECT_EQ(e.what(), TooLongMessage(c.text.size()));
    }
    b.LoadFile(path);
    EXPECT_EQ(b.Text(), c.text);
    EXPECT_EQ(b.Revision(), revision);
  }
  // The second-last case needs exactly one replacement more than the bound.
  EXPECT_EQ(3 * 524290, ReplacementBound(3 + 524290) + 1);
}

// A run refused after much of its text went out already (the new content takes it as it comes)
// leaves the file as it was; a shrinking run within the bound goes through.
TEST(ReplaceTest, ARefusalAfterTextWentOutKeepsTheFile) {
  const Replaced within = StreamReplace("aaabbb", "ab", "a", true, true);
  EXPECT_EQ(within.count, 3);
  EXPECT_EQ(within.text, "aaa");

  TempDir dir;
  const std::string path = dir / "f.txt";
  const std::string text = std::string(3 << 20, 'x') + "aab";
  test_support::WriteFile(path, text);
  try {
    EditFile(dir.Folder(), path, "ab", "bbaa", true);
    ADD_FAILURE() << "not refused";
  } catch (const EReplaceTooLong& e) {
    EXPECT_EQ(e.what(), TooLongMessage(text.size()));
  }
  EXPECT_TRUE(test_support::ReadFile(path) == text);
}

TEST(ReplaceTest, EndingRunsWithinTheBoundAreNotRefused) {
  // The replacement holds the search, but nothing matches: the loop ends at once.
  const Replaced none = StreamReplace("xyz", "ab", "abab", true, true);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.text, "xyz");

  // 'ab' -> 'ba' sorts: one replacement for each pair out of order, 500 * 500 in all; and
  // 18 * 61682, exactly the bound.
  for (const auto& [as, bs] : {std::pair{500, 500}, std::pair{18, 61682}}) {
    const Replaced sort = StreamReplace(Sorting(as, bs), "ab", "ba", true, true);
    EXPECT_EQ(sort.count, std::int64_t{as} * bs);
    EXPECT_EQ(sort.text, std::string(bs, 'b') + std::string(as, 'a'));
  }
  EXPECT_EQ(18 * 61682, ReplacementBound(18 + 61682));

  // Shrinking runs: one replacement per joint.
  const int n = 300000;
  const Replaced shrink =
      StreamReplace(std::string(n, 'a') + std::string(n, 'b'), "ab", "a", true, true);
  EXPECT_EQ(shrink.count, n);
  EXPECT_EQ(shrink.text, std::string(n, 'a'));
}

}  // namespace
}  // namespace tramsel
