// The byte rules against their one-byte definitions, over every byte value.
#include "core/ascii_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace tramsel {
namespace {

char Byte(int b) { return static_cast<char>(b); }

std::uint64_t WordOf(const std::array<char, 8>& bytes) { return words::Load(bytes.data()); }

std::array<char, 8> BytesOf(std::uint64_t word) {
  std::array<char, 8> bytes;
  std::memcpy(bytes.data(), &word, sizeof word);
  return bytes;
}

TEST(AsciiBytesTest, FoldingTakesOnlyTheLettersAToZ) {
  for (int b = 0; b < 256; ++b) {
    const char expected = b >= 'a' && b <= 'z' ? Byte(b - 0x20) : Byte(b);
    EXPECT_EQ(FoldByte(Byte(b)), expected) << "byte " << b;
  }
  EXPECT_EQ(AsciiUpper("Ab.\xC3\xA4z`{@["), "AB.\xC3\xA4Z`{@[");
}

// Every byte value at every place of a word, beside neighbours that could carry or borrow into
// it (0x00, 0x7f, 0x80, 0xff, letters at the edges of a-z).
TEST(AsciiBytesTest, WordsAgreeWithTheBytesTheyHold) {
  const char neighbours[] = {'\0', '\x7f', '\x80', '\xff', 'a', 'z', '`', '{', 'A', '\r'};
  for (const char around : neighbours) {
    for (int place = 0; place < 8; ++place) {
      for (int b = 0; b < 256; ++b) {
        std::array<char, 8> bytes;
        bytes.fill(around);
        bytes[static_cast<std::size_t>(place)] = Byte(b);
        const std::uint64_t word = WordOf(bytes);

        const std::array<char, 8> folded = BytesOf(words::Fold(word));
        for (std::size_t i = 0; i < 8; ++i) {
          ASSERT_EQ(folded[i], FoldByte(bytes[i])) << "byte " << b << " at " << place;
        }

        for (const char c : {Byte(b), around, '\r', '\n', 'A'}) {
          const std::uint64_t hits =
              words::EqualBytes(word, words::Broadcast(static_cast<unsigned char>(c)));
          const std::array<char, 8> marks = BytesOf(hits);
          int first = -1;
          for (std::size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(marks[i], bytes[i] == c ? '\x80' : '\0')
                << "byte " << b << " at " << place << " against " << int(c);
            if (first < 0 && bytes[i] == c) first = static_cast<int>(i);
          }
          if (first >= 0) {
            ASSERT_EQ(words::FirstByte(hits), first);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tramsel
