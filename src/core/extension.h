#pragma once
// Extension rules on byte paths. '/' ends a name, '.' starts an extension; ':' is an ordinary
// character on Linux.
#include <string>
#include <string_view>

namespace tramsel {

// From the last dot of the path to its end, dot included, when no '/' follows that dot;
// empty otherwise.
std::string_view PathExtension(std::string_view path);

// True when the path's extension equals "." + typed, ASCII letters compared without case.
bool ExtensionMatches(std::string_view path, std::string_view typed);

// The path with its last extension replaced by newExtension (which carries its own dot);
// without an extension, newExtension is appended.
std::string ReplaceExtension(std::string_view path, std::string_view newExtension);

// The folder path with the separator appended unless it already ends in one.
std::string WithTrailingBackslash(std::string_view path);

}  // namespace tramsel
