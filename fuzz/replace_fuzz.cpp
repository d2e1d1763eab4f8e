// The replace loop that the batch runs against the slow literal models, in both case modes and
// both kinds of run, in one piece and in pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/replace.h"
#include "support/replace_models.h"
#include "support/streamed_replace.h"

namespace {

using namespace tramsel;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Small alphabets find what random bytes rarely hit: a few letters, where occurrences keep
// forming at the joints; and the bytes at the edges of a-z and A-Z, with and without the high
// bit, where folding eight bytes at a time could go wrong.
std::string Over(std::string_view alphabet, std::string s) {
  for (char& c : s) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return s;
}

// A small capacity ends growing runs soon, so the model can follow every run to its end or to
// its refusal: the loop must give the same text, count and refusal, however the text is cut.
void CheckRun(const std::string& text, const std::string& search, const std::string& replacement,
              bool matchCase, bool rescanning, std::size_t capacity,
              const std::vector<std::size_t>& pieces) {
  const auto expected = model::Limited(text, search, replacement, matchCase, rescanning, capacity,
                                       ReplacementBound(text.size()), 20000);
  const test_support::Replaced whole =
      test_support::StreamReplace(text, search, replacement, matchCase, rescanning, {}, capacity);
  Check(!expected || whole == *expected);
  Check(test_support::StreamReplace(text, search, replacement, matchCase, rescanning, pieces,
                                    capacity) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto flags = input.ConsumeIntegral<std::uint8_t>();
  const bool matchCase = flags & 1;
  const auto room = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  std::vector<std::size_t> pieces;
  for (int k = 0; k < 3; ++k) pieces.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 9));
  std::string search = input.ConsumeRandomLengthString(8);
  std::string replacement = input.ConsumeRandomLengthString(8);
  std::string text = input.ConsumeRandomLengthString(512);
  constexpr std::string_view kAlphabets[] = {"aAbB", "azAZ@[`{\xe1\xfa\xc1\xda"};
  if (const int pick = (flags >> 1) & 3; pick > 0 && pick <= 2) {
    const std::string_view alphabet = kAlphabets[pick - 1];
    search = Over(alphabet, search);
    replacement = Over(alphabet, replacement);
    text = Over(alphabet, text);
  }
  // The caller passes the search folded where case does not matter; now and then it does
  // not, which must match nothing.
  if (!matchCase && !(flags & 8)) search = model::Folded(search);

  const std::size_t capacity = text.size() + room;
  CheckRun(text, search, replacement, matchCase, false, capacity, pieces);
  CheckRun(text, search, replacement, matchCase, true, capacity, pieces);
  return 0;
}
