// The placement store's reader on any bytes: it must never fail, and what it gives must be a
// state a window can take.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/placement_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tramsel::RestoredPlacement placement =
      tramsel::ParsePlacement(bytes, "TForm1", {1024, 768}, 96, 0);
  const int show = placement.showCmd;
  if (show != tramsel::kShowNormal && show != tramsel::kShowMinimized &&
      show != tramsel::kShowMaximized)
    std::abort();
  if (placement.normPos && (placement.normPos->Width() <= 0 || placement.normPos->Height() <= 0))
    std::abort();
  return 0;
}
