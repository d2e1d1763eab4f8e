#pragma once
// Opening a listed file for its load and for its save, with the failures the user sees.
#include <sys/stat.h>

#include <string>

#include "core/file_identity.h"
#include "core/start_folder.h"
#include "core/unique_fd.h"

namespace tramsel {

struct OpenedFile {
  FileSlot slot;
  FileSlot entry;  // the entry that names the file itself: a link's target's
  UniqueFd fd;
  struct stat st {};
};

// Opens path below start for reading, unlocked; leaves its access time as it is where the file
// allows it. Throws EFOpenError(path).
OpenedFile OpenForReading(const StartFolder& start, const std::string& path);

// Takes the exclusive lock of a load. Throws EFOpenError(path) where another program holds one.
void LockForLoad(const OpenedFile& file, const std::string& path);

// Opens path below start for writing, locked, and checks that it is still the file that was
// loaded. Throws EFChangedError(path) where the path no longer names that file unchanged (same
// device, inode, size and modification time), EFCreateError(path) where it cannot be opened for
// writing or is locked elsewhere. Nothing is written either way.
OpenedFile OpenForSave(const StartFolder& start, const std::string& path,
                       const FileIdentity& loaded);

}  // namespace tramsel
