#pragma once
// The bare loops a tool cannot beat by much, and the counts that check what a side left behind.
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace bench {

// readdir with d_type, no stat; hidden folders are not entered. extension in lower case.
std::vector<std::string> ListFiles(const std::string& root, std::string_view extension);
// n: .html files found.
Report BareWalkCount(const std::string& root);
// Renames every file ending in from to end in to. n: renamed.
Report RenameLoop(const std::string& root, std::string_view from, std::string_view to);
// Reads every listed .html file whole and writes it back: into a new file beside it that then
// replaces it, as sed -i does and as a rewrite must that never loses the old content (beside),
// or in place after truncating it. n: rewritten.
Report ReadWriteLoop(const std::string& root, bool beside);
// n: files, occurrences of "neu" and of "alt" (any case), bytes.
Report CountWords(const std::string& root, std::string_view extension);
// n: files with each of up to four extensions.
Report CountExtensions(const std::string& root, std::vector<std::string> extensions);

}  // namespace bench
