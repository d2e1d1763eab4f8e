#pragma once
// One file through the batch's own prepare and save (core/file_edit.h), for the tests that give a
// file new content the way the program does.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/file_edit.h"
#include "support/files.h"
#include "support/text_model.h"

namespace tramsel::test_support {

inline std::shared_ptr<const TextEdits> Edits(std::string_view search, std::string_view replacement,
                                              bool matchCase = true,
                                              bool removeEmptyLines = false) {
  return std::make_shared<const TextEdits>(
      EditsFor(search, replacement, matchCase, removeEmptyLines));
}

// Reads and edits path as the batch does; headBytes of the text are kept, of the loaded one too.
inline PreparedEdit Prepare(const StartFolder& start, const std::string& path,
                            std::shared_ptr<const TextEdits> edits, std::size_t headBytes = 0) {
  return PrepareEdit(start, path, std::move(edits), headBytes, headBytes > 0,
                     [](const struct stat&) { return true; });
}

// The same with edits that replace the file's whole present text (as a load normalises it) by
// text; an empty file stays empty. Only a regular file is read here: a FIFO would block.
inline PreparedEdit PrepareRewrite(const StartFolder& start, const std::string& path,
                                   const std::string& text) {
  TextEdits edits;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    edits.search = model::Normalised(ReadFile(path));
  edits.replacement = text;
  edits.rescanning = false;
  return Prepare(start, path, std::make_shared<const TextEdits>(std::move(edits)));
}

}  // namespace tramsel::test_support
