// Both replace loops against the slow literal models, in both case modes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/replace.h"
#include "replace_models.h"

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

void CheckOnce(const std::string& text, const std::string& search, const std::string& replacement,
               bool matchCase) {
  TextBuffer buffer;
  buffer.SetText(text);
  const std::int64_t count = ReplaceAllOnce(buffer, search, replacement, matchCase);
  const model::Outcome expected = model::OnceModel(text, search, replacement, matchCase);
  Check(count == expected.count && buffer.Text() == expected.text);
}

// With a small bound the model can follow every run to it: the loop must end within the
// bound exactly where the model does, and otherwise say so truly and leave the text alone.
void CheckRescanning(const std::string& text, const std::string& search,
                     const std::string& replacement, bool matchCase, std::int64_t bound) {
  const bool selfFeeding = model::SelfFeeding(text, search, replacement, matchCase);
  const auto expected = selfFeeding ? std::nullopt
                                    : model::RestartModel(text, search, replacement, matchCase,
                                                          bound, std::string::npos);
  TextBuffer buffer;
  buffer.SetText(text);
  try {
    const std::int64_t count = ReplaceAllRescanning(buffer, search, replacement, matchCase, bound);
    Check(expected && count == expected->count && buffer.Text() == expected->text);
  } catch (const EReplaceNeverEnds&) {
    Check(selfFeeding && buffer.Text() == text);
  } catch (const EReplaceTooLong& e) {
    Check(!selfFeeding && !expected && buffer.Text() == text);
    Check(e.what() == "Die Ersetzung wird abgebrochen: sie bräuchte mehr als " +
                          std::to_string(bound) + " Ersetzungen");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto flags = input.ConsumeIntegral<std::uint8_t>();
  const bool matchCase = flags & 1;
  const auto bound = input.ConsumeIntegralInRange<std::int64_t>(0, 300);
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

  CheckOnce(text, search, replacement, matchCase);
  CheckRescanning(text, search, replacement, matchCase, bound);
  return 0;
}
