#pragma once
// The rename of the extension change. It never replaces an existing file or folder.
#include <string>
#include <string_view>

#include "core/start_folder.h"

namespace tramsel {

// Renames oldPath to the same name with the extension newExtension (without the dot).
// False, with nothing changed, when the file does not exist, the new name exists already,
// is no valid name (holds '/' or NUL, or is too long), or the system refuses.
bool ChangeExtension(const std::string& oldPath, std::string_view newExtension);
// The same for a listed file, renamed in its folder as reached from the search's start folder
// without following folder links; a file that lies elsewhere is not renamed.
bool ChangeExtension(const StartFolder& start, const std::string& oldPath,
                     std::string_view newExtension);

// Renames from to to within one folder; never replaces. Falls back to link + unlink where the
// file system refuses RENAME_NOREPLACE.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The fallback of RenameNoReplace: link to the new name, then unlink the old one. Never
// replaces; when the old name cannot be removed, the new link is removed again and the result
// is false.
bool RenameByLink(const std::string& from, const std::string& to);

}  // namespace tramsel
