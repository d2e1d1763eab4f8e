#pragma once
// The bounds that every text of the program keeps, whoever reads it: the preview's buffer and
// the batch alike.
#include <cstddef>

namespace tramsel {

// Largest text the preview takes, in bytes; the batch refuses longer texts too.
inline constexpr std::size_t kTextCapacity = std::size_t{1} << 30;
// A file is read and normalised in pieces of this many bytes.
inline constexpr std::size_t kReadPiece = 256 * 1024;

}  // namespace tramsel
