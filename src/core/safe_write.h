#pragma once
// The one routine that gives a file new content: the batch's files and the placement store's
// alike. It holds these promises, each made here and nowhere else:
// - A failure, a crash, a signal or a power cut leaves every name with the old bytes or the new
//   ones, or a complete copy of the old bytes under a name that says so (kRecoverySuffix): new
//   data is on the disk before a rename puts it in place or before a copy goes.
// - The file keeps exactly its owner, group, mode, ACL, extended attributes and the inode flags
//   that its owner can set; nothing a new file inherits from its folder stays on it.
// - A symbolic link stays a link, hard links keep sharing the file.
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/file_identity.h"
#include "core/start_folder.h"
#include "core/text_sink.h"
#include "core/unique_fd.h"

namespace tramsel {

// The copy of a file's old bytes, kept while the file is written in place, is named
// "<name>.tramsel-sicherung" beside the file (a digit is appended where that name is taken), or
// lies in "$XDG_STATE_HOME/tramsel/" (default ~/.local/state/tramsel/) where the file's folder
// takes no new file or the name would be too long. It is on the disk, complete and named, before
// the file's first byte is overwritten, and removed only once the file's new bytes are on the
// disk: a copy that is found means the program or the machine stopped in the middle of that
// write, and holds the whole old content. It has the file's owner, group, mode and ACL.
inline constexpr std::string_view kRecoverySuffix = ".tramsel-sicherung";

// No copy of the old bytes could be made where the file is written in place, so it is not.
class EFBackupError : public Error {
 public:
  explicit EFBackupError(const std::string& path)
      : Error("Für Datei " + path +
              " kann keine Sicherungskopie angelegt werden; sie bleibt unverändert") {}
};

// An in-place write failed half-way and the old bytes could not be put back either: the
// recovery copy holds them.
class EFPartlyWrittenError : public Error {
 public:
  EFPartlyWrittenError(const std::string& path, const std::string& copy)
      : Error("Datei " + path + " wurde nur zum Teil geschrieben; ihr alter Inhalt liegt in " +
              copy) {}
};

// Holds SIGTERM, SIGINT and SIGHUP back in this thread while it lives: such a signal ends the
// program only once the file is whole again and no temporary file is left.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// New files named ".tramsel-XXXXXXXX" that the background threads hold made ahead, at most, on
// a file system without unnamed files (NewContent::SyncAhead); one more is made by a save
// itself where its own was not made ahead.
inline constexpr std::size_t kNamedAhead = 16;

// A file's new content, produced ahead of the moment it goes into the file.
// Where the file has one name and its folder takes new files, the content goes into a new file
// beside the file's entry (unnamed where the file system allows, else under a hidden name
// ".tramsel-XXXXXXXX"), which gets the old file's access and takes its place in one rename.
// Otherwise (several names, a folder that takes no new file or no renames, an owner that cannot
// be kept) it is held in memory and written in place, guarded by a recovery copy. Dropping the
// object before Commit leaves nothing behind.
class NewContent {
 public:
  using Producer = std::function<void(TextSink&)>;

  // entry names the regular file itself (for a link: its target's entry), st is its status as
  // read. produce writes the whole content; what it throws passes through, with nothing left
  // behind. A failed write throws nothing here: produce runs to its end and WriteFailed() tells.
  // flagless, where given, holds the devices found to keep no inode flags, as one batch learns
  // them: there they are not asked for again (on a FUSE file system each asking opens the file
  // anew, round trips to a share's server).
  static std::unique_ptr<NewContent> Write(FileSlot entry, int fd, const struct stat& st,
                                           const Producer& produce,
                                           std::set<dev_t>* flagless = nullptr);
  // A file that does not exist yet, name in folder: it is created with 0666 less the umask.
  static std::unique_ptr<NewContent> Create(int folder, const std::string& name,
                                            const Producer& produce);
  ~NewContent();
  NewContent(const NewContent&) = delete;
  NewContent& operator=(const NewContent&) = delete;

  bool WriteFailed() const { return writeFailed_; }
  // Whether the content is to be written in place (it is held in memory).
  bool InPlace() const;
  // Bytes held in memory, for a file written in place.
  std::size_t HeldBytes() const;
  // The content goes into the file only whole, never in place (where nothing else may see it
  // half-written): Commit then fails with EFCreateError instead.
  void WholeOnly();
  // Starts putting the new file's data on the disk (Syncer), so that Commit need not wait for
  // it alone: files synced together share the file system's commit. Where the content waits in
  // memory for a named new file (no unnamed ones), that file is made, given the file's access as
  // read, written, synced and closed on one of the background threads, kNamedAhead at most at a
  // time, in the order asked. Commit takes the file made ahead only where the file's owner,
  // group, mode and extended attributes are still those it was given; otherwise, and where the
  // threads had not begun it yet, Commit makes its file itself. Dropping the object removes the
  // file again (once its thread, where one has begun it, is done with it).
  void SyncAhead();
  // On a file system whose client keeps a replaced file that is still open under a hidden name
  // until its last close (FUSE, NFS), Commit closes old, the descriptor of the file it replaces
  // (the one it is given), right before the rename, after its last check: the server is spared
  // hiding that file and removing it later.
  void CloseBeforeRename(UniqueFd& old);
  // Waits until what SyncAhead started on a background thread is done; takes back what has not
  // begun and could begin only once files made ahead for later contents have gone.
  void WaitAhead();

  // Puts the content into the file open as fd (read and write, locked; status now), with
  // termination signals held. With loaded, the file must still be exactly that file (nobody
  // wrote to it, renamed it, gave it another name or changed its access since), and its entry
  // must still name it up to the last step: EFChangedError, with nothing written, otherwise.
  // EFCreateError(shownPath) where it may not or cannot be written (a file with several names
  // in a folder of somebody else, a new file that cannot be named), EFBackupError where no
  // recovery copy can be made, EWriteError where writing failed; the old bytes are kept either
  // way, but for EFPartlyWrittenError, which names the copy that holds them. True where the new
  // file took the old one's place (fd then is a file that nothing names any more), false where it
  // was written in place. For Create, fd is -1 and nothing is replaced: EFCreateError where the
  // name exists by now.
  bool Commit(int fd, const struct stat& now, const FileIdentity* loaded,
              const std::string& shownPath);

 private:
  struct State;
  struct AheadJob;
  friend class AheadWriters;
  explicit NewContent(std::unique_ptr<State> state);
  // WaitAhead; where the content is dropped, nothing more is begun or done for it.
  void EndAhead(bool dropping);
  std::unique_ptr<State> state_;
  bool writeFailed_ = false;
};

// Writes data as the whole content of name in folder, creating it where it does not exist.
// False on failure, with the old content kept.
bool WriteWholeFile(int folder, const std::string& name, std::string_view data);

}  // namespace tramsel
