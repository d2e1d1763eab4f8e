#pragma once
// Line-break normalisation: every lone CR, lone LF and CR LF comes out as CR LF; every other
// byte unchanged. Works piece by piece, so a file is normalised while it is read.
#include <cstddef>
#include <string>

namespace tramsel {

class BreakNormaliser {
 public:
  explicit BreakNormaliser(std::string& out) : out_(out) {}

  // Appends the normalised bytes of the next piece. A CR that ends one piece pairs with an LF
  // that starts the next.
  void Append(const char* p, std::size_t n);

 private:
  std::string& out_;
  bool pieceEndedWithCr_ = false;  // that CR went out as CR LF already
};

}  // namespace tramsel
