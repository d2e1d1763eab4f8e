#pragma once
// The search's start folder, kept open with the list that the search filled. Every listed file
// is reached again from this handle, folder by folder without following a link, as the search
// itself never entered a folder link: a folder swapped for a link after the search leads
// nowhere.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_identity.h"
#include "core/unique_fd.h"

namespace tramsel {

// A listed file's folder, resolved beneath the start folder, and the file's name in it; the
// start folder's identity, where the slot was found beneath one.
struct FileSlot {
  UniqueFd folder;
  std::string name;
  dev_t startDevice = 0;
  ino_t startInode = 0;
};

class StartFolder {
 public:
  // Opens folder (ending in '/'; empty for the working folder) as the user chose it: links in its
  // own path are followed. A folder that cannot be opened leaves a start folder beneath which
  // nothing is found.
  explicit StartFolder(std::string folder);
  // A single file named by its path: its own folder is the start folder.
  static StartFolder Of(const std::string& filePath);

  const std::string& Path() const { return path_; }

  // The folder and name of path, which must lie below the start folder; every folder between
  // is opened without following links. Empty (errno tells) when path lies elsewhere, names a
  // folder, or a folder on the way is a link, missing or unreadable.
  std::optional<FileSlot> Locate(const std::string& path) const;

 private:
  std::string path_;
  UniqueFd fd_;
  struct stat st_ {};
};

// Reaches listed files one after another as StartFolder::Locate does, keeping the last folder
// open: the files of one folder stand together in the list, and each after the first is reached
// without opening the folder again. For one batch only: a folder swapped or moved since its
// first file was reached stays the folder that was opened then, never what now stands there.
class FolderCursor {
 public:
  explicit FolderCursor(const StartFolder& start) : start_(start) {}

  struct Slot {
    int folder;  // valid until the next Locate
    std::string name;
  };
  // Empty, with errno, where StartFolder::Locate finds nothing.
  std::optional<Slot> Locate(const std::string& path);

 private:
  const StartFolder& start_;
  std::string folderPath_;  // of folder_: the path up to and with its last '/'
  UniqueFd folder_;
};

// Opens the slot's file with flags (O_RDONLY, O_WRONLY or O_RDWR) and fills st with its status;
// entry, where given, gets the entry that names the file itself (for a link, its target's).
// Only regular files open: a FIFO, socket or device is refused before it is opened. A link in
// the last component (and each link it leads to) is followed where it is surely the running
// user's own (theirs, with one name, in a folder of theirs or of root); any other link only
// where it belongs to the target's owner, as the kernel's protected-symlink rule asks in shared
// folders, and only to a target beneath the start folder: its owner need not be able to reach
// what it points to. Folder links on a link's way are followed only where they are surely the
// running user's or root's. -1 with errno on refusal or failure.
int OpenRegularFile(const FileSlot& slot, int flags, struct stat& st, FileSlot* entry = nullptr);

// Opens the folder path one name at a time from the folder open as from (taken over), each as an
// O_PATH handle opened from the one before without following a link; empty names and "." are
// passed over, ".." is refused (EXDEV). kMake makes a missing folder, readable by the running
// user alone. accept, where given, is asked of each folder opened, with whether it is the last:
// false refuses the path (EACCES). The last folder, or invalid with errno.
enum class Missing { kFail, kMake };
UniqueFd OpenFolderByComponents(UniqueFd from, std::string_view path, Missing missing,
                                const std::function<bool(int folder, bool last)>& accept = {});

// Opens the file pinned as an O_PATH descriptor with flags, through /proc: exactly that file, with
// the usual permission checks. -1 with errno (ENOENT without /proc).
int ReopenPinned(int pinned, int flags);

// Clears the read-only attribute (the owner's missing write bit) of a listed file, keeping every
// other bit; reached as OpenRegularFile reaches it. Does nothing where it cannot. Where loaded
// is the file's identity, this change of its own does not count as another program's: loaded
// follows it.
void ClearReadOnly(const StartFolder& start, const std::string& path,
                   FileIdentity* loaded = nullptr);

}  // namespace tramsel
