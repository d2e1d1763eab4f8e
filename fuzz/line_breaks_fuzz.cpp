// The normaliser fed in pieces split where the fuzzer likes must give what it gives for the
// whole input at once, and that must be what the rule says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/line_breaks.h"

namespace {

// Every lone CR, lone LF and CR LF becomes CR LF, byte by byte.
std::string Model(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') {
      out += "\r\n";
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace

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
  const std::string once = tramsel::NormaliseLineBreaks(whole);
  if (pieced != once || once != Model(whole)) std::abort();
  return 0;
}
