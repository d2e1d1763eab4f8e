#include "core/listed_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/errors.h"

namespace tramsel {

OpenedFile OpenForReading(const StartFolder& start, const std::string& path) {
  std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) throw EFOpenError(path);
  OpenedFile file{std::move(*slot), {}, UniqueFd(), {}};
  // Reading ahead of a batch's failure must not even touch the access times of the files after
  // it; only the owner may ask for that.
  file.fd.Reset(OpenRegularFile(file.slot, O_RDONLY | O_NOATIME, file.st, &file.entry));
  if (!file.fd.valid() && errno == EPERM)
    file.fd.Reset(OpenRegularFile(file.slot, O_RDONLY, file.st, &file.entry));
  if (!file.fd.valid()) throw EFOpenError(path);
  return file;
}

void LockForLoad(const OpenedFile& file, const std::string& path) {
  if (flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) throw EFOpenError(path);
}

OpenedFile OpenForSave(const StartFolder& start, const std::string& path,
                       const FileIdentity& loaded) {
  std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) {
    if (errno == ENOENT) throw EFChangedError(path);
    throw EFCreateError(path);
  }
  OpenedFile file{std::move(*slot), {}, UniqueFd(), {}};
  // Opening the file itself for writing first asks the same question as any writer would: a
  // read-only file or a missing permission fails here, with nothing touched.
  file.fd.Reset(OpenRegularFile(file.slot, O_RDWR, file.st, &file.entry));
  if (!file.fd.valid()) {
    if (errno == ENOENT || errno == EAGAIN) throw EFChangedError(path);
    throw EFCreateError(path);
  }
  if (flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) throw EFCreateError(path);
  if (IdentityOf(file.st) != loaded) throw EFChangedError(path);
  return file;
}

}  // namespace tramsel
