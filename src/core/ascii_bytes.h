#pragma once
// Byte rules shared by the extension match, the replace loops and the line-break normaliser:
// the a-z folding that "any case" means, and tests of eight bytes at a time in one word.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tramsel {

// Maps only the bytes a-z to A-Z; every other byte, also one of a multi-byte character, stays.
constexpr char FoldByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = FoldByte(c);
  return upper;
}

namespace words {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;

// The byte c in every byte of a word.
constexpr std::uint64_t Broadcast(unsigned char c) { return kOnes * c; }

inline std::uint64_t Load(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte of word that equals the byte of broadcast; exact, no false hits.
constexpr std::uint64_t EqualBytes(std::uint64_t word, std::uint64_t broadcast) {
  const std::uint64_t x = word ^ broadcast;
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// FoldByte on every byte of the word.
constexpr std::uint64_t Fold(std::uint64_t word) {
  const std::uint64_t low7 = word & kLow7;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = atLeastA & ~aboveZ & ~word & kHigh;
  return word - (lower >> 2);  // 0x80 >> 2 == 'a' - 'A'
}

// The position in memory of the first byte whose high bit is set in hits (not zero).
inline int FirstByte(std::uint64_t hits) {
  return (std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                     : std::countl_zero(hits)) /
         8;
}

}  // namespace words
}  // namespace tramsel
