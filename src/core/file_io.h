#pragma once
// The low-level file rules that the core shares, each written once.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tramsel {

// Bytes go into a file in writes of this size at most: larger writes take larger folios of the
// page cache, whose first touch costs more where the host reclaims a guest's free memory. The
// streamed replace hands its text on in pieces of about this size too.
inline constexpr std::size_t kWritePiece = std::size_t{256} << 10;

// Writes all of data, in pieces of kWritePiece. False on an error (errno tells).
bool WriteAll(int fd, std::string_view data);

// The path through which the process reaches its own descriptor fd ("/proc/self/fd/N"): to
// reopen an O_PATH handle, or to give an unnamed file a name.
std::string SelfPath(int fd);

// Renames from in fromFolder to to in toFolder (folder handles, or AT_FDCWD), never replacing
// an existing name. Where the file system refuses RENAME_NOREPLACE, a link to the new name and
// the removal of the old one, the link taken back where the old name cannot go. kByLink takes
// that second way at once (for its tests). False, with nothing changed, on failure (errno).
enum class RenameWay { kAny, kByLink };
bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                     RenameWay way = RenameWay::kAny);

// The folder part of a path: "." without a '/', "/" for a name in the root.
std::string FolderOf(const std::string& path);

// mkdir -p: false unless folder is a folder afterwards.
bool MakeFolders(const std::string& folder);

}  // namespace tramsel
