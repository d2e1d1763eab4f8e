// The normaliser fed in pieces split where the fuzzer likes must give what it gives for the
// whole input at once, and that must be what the rule says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/line_breaks.h"
#include "support/text_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string whole;
  std::string pieced;
  tramsel::BreakNormaliser normaliser(pieced);
  while (input.remaining_bytes() > 0) {
    // Each piece in an allocation of its own size, so a read past its end is caught.
    const std::vector<char> piece =
        input.ConsumeBytes<char>(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    normaliser.Append(piece.data(), piece.size());
    whole.append(piece.begin(), piece.end());
  }
  std::string once;
  tramsel::BreakNormaliser(once).Append(whole.data(), whole.size());
  if (pieced != once || once != tramsel::model::Normalised(whole)) std::abort();
  return 0;
}
