#pragma once
// The tree walk behind "Dateien suchen".
#include <functional>
#include <string>
#include <string_view>

namespace tramsel {

// Calls onFile with the full path of every file below folder (which ends in '/') whose
// extension matches typed: each folder's files first in the order the system lists them,
// then its subfolders one after another, depth first. Hidden folders (a leading '.'),
// "." and "..", and links to folders are not entered; hidden files and links to files are
// listed. Folders that cannot be read, or whose paths grow too long, contribute nothing; but a
// folder that finds no descriptor or memory to open it, even once the walk has closed all it
// kept, ends the walk with an Error that says so: the list is never shorter in silence.
// Below folder, every folder is opened from its parent's handle without following links.
// Worker threads read folders ahead of the one being listed (bounded, see walk_limits.h);
// onFile is called on the calling thread only, in the order above. An exception from onFile
// ends the walk at once, and no worker outlives it.
void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile);

}  // namespace tramsel
