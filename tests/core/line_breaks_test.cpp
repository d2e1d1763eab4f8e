// Line-break normalisation: every lone CR, lone LF and CR LF comes out as CR LF, every other
// byte as it is.
#include "core/line_breaks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/text_model.h"

namespace tramsel {
namespace {

using namespace std::string_literals;

// The bytes through the normaliser in one piece.
std::string Normalise(const std::string& bytes) {
  std::string out;
  // The normaliser is a temporary and is destroyed at the end of this statement, so out is
  // returned only after both Append and the destructor have run.
  BreakNormaliser(out).Append(bytes.data(), bytes.size());
  return out;
}

// Joins 0 to maxPieces pieces, both ends included, so the empty text can come up too. pieces must
// not be empty, since size() - 1 would then wrap around.
std::string RandomText(std::mt19937& rng, const std::vector<std::string>& pieces, int maxPieces) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, maxPieces)(rng);
  for (int i = 0; i < n; ++i) {
    s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  }
  return s;
}

struct NormaliseCase {
  std::string in;
  std::string out;
};

TEST(LineBreaksTest, Table) {
  // A CR pairs only with an LF directly after it: "\n\r" is two breaks, and in "\r\r\n" the first
  // CR stands alone. Texts with a NUL need the s suffix, or they would end there.
  const std::vector<NormaliseCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {"a\r\nb", "a\r\nb"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb"},
      {"\n\r", "\r\n\r\n"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"\r\r\n", "\r\n\r\n"},
      {"\r", "\r\n"},
      {"\n", "\r\n"},
      {"\r\r", "\r\n\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"x\r", "x\r\n"},
      {"a\0b\nc\0"s, "a\0b\r\nc\0"s},
      {"\0\r\0\n\0"s, "\0\r\n\0\r\n\0"s},
      {"gr\xC3\xBC\xC3\x9F\n\xFF\r", "gr\xC3\xBC\xC3\x9F\r\n\xFF\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalise(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(LineBreaksTest, MatchesByteModelOnRandomTexts) {
  std::mt19937 rng(7);
  // Breaks also form where pieces meet: "\r" followed by "\n" is one CR LF, though drawn as two
  // pieces.
  const std::vector<std::string> pieces = {"a",    "\r",  "\n",       "\r\n",
                                           "\n\r", "\0"s, "\xC3\xA4", "abcdefghijklmnop"};
  for (int i = 0; i < 3000; ++i) {
    const std::string in = RandomText(rng, pieces, 40);
    ASSERT_EQ(Normalise(in), model::Normalised(in)) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace tramsel
