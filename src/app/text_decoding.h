#pragma once
// Bytes become text only to be shown, and the edits' texts become bytes to be used.
#include <QString>
#include <string>
#include <string_view>

namespace tramsel::app {

// A file's text is bytes; the preview shows it decoded: UTF-8 where the whole text is valid
// UTF-8, otherwise Latin-1, which shows every byte as one character. NUL shows as a visible mark.
QString DisplayText(std::string_view bytes);
// The beginning of such a text, decoded as the whole text is. beginning is a prefix of whole
// that ends at the end of a character.
QString DisplayText(std::string_view beginning, std::string_view whole);

// Names, paths and messages holding them are bytes too, but each name may come from another
// system: every valid UTF-8 sequence shows as its character and every other byte as its
// Latin-1 character, so the words around a path stay as written whatever its bytes are.
QString DisplayName(std::string_view bytes);

// The edits' texts become bytes through the locale's encoding.
std::string ToBytes(const QString& text);

}  // namespace tramsel::app
