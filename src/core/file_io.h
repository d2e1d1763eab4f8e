#pragma once
// Small POSIX helpers that the text buffer and the placement store share.
#include <string>
#include <string_view>

namespace tramsel {

// Writes all of data, in pieces: one giant write into a new file measured five times slower
// here than 1 MiB ones. False on an error (errno tells).
bool WriteAll(int fd, std::string_view data);

// The folder part of a path: "." without a '/', "/" for a name in the root.
std::string FolderOf(const std::string& path);

// mkdir -p: false unless folder is a folder afterwards.
bool MakeFolders(const std::string& folder);

}  // namespace tramsel
