#pragma once
// The one routine that gives a file new content, for the text buffer and the placement store
// alike. A failure, a crash or a signal leaves the old bytes or the new ones, never a mix, and
// no temporary file behind.
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_identity.h"
#include "core/text_sink.h"

namespace tramsel {

// The copy of a file's old bytes, kept while the file is written in place, is named
// "<name>.tramsel-sicherung" beside the file (a digit is appended where that name is taken), or
// lies in "$XDG_STATE_HOME/tramsel/" (default ~/.local/state/tramsel/) where the file's folder
// takes no new file or the name would be too long. It gets its name only once it is complete and
// is removed once the write has finished: a copy that is found means the program ended in the
// middle of that write, and holds the whole old content.
inline constexpr std::string_view kRecoverySuffix = ".tramsel-sicherung";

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

// Replaces the whole content of the regular file open as fd (read and write, locked), named
// name in folder, with text. Owner, group and mode are kept; a symbolic link stays a link.
// With one name, and where the file's folder takes a new file, the text goes into an unnamed
// new file that is named only just before it is renamed over the old one (as sed -i does, but
// never leaving a half-written file with a name). With several names, or where the folder takes
// no new file, it is written in place, so that every name sees it, after a copy of the old bytes
// was made (kRecoverySuffix). Throws EFCreateError(shownPath) when nothing could be written,
// EWriteError when writing failed; either way the file's old bytes are kept.
// Throws EFChangedError, with nothing written, where the file is no longer loaded (another
// program wrote to it, renamed it or gave it another name since).
void ReplaceFileContent(int folder, const std::string& name, int fd, const struct stat& st,
                        const FileIdentity& loaded, std::string_view text,
                        const std::string& shownPath);

// A file's new content, written ahead into an unnamed new file beside the entry that names the
// file, and named only when Commit puts it in the file's place: until then a crash, a failure or
// simply dropping it leaves nothing behind. This is ReplaceFileContent in two steps, so that the
// content can be produced piece by piece (and on another thread) before the file is checked once
// more and replaced.
class NewContent {
 public:
  using Producer = std::function<void(TextSink&)>;

  // Creates the unnamed file for the regular file named name in folder, with status st (its
  // owner and group), and runs produce into it. Returns null without running produce where the
  // content cannot go this way: the file has several names, the folder takes no unnamed file, or
  // the owner cannot be kept; ReplaceFileContent then writes it. What produce throws passes
  // through (the new file vanishes). A failed write throws nothing here: produce runs to its end
  // and WriteFailed() tells.
  static std::unique_ptr<NewContent> Write(int folder, const std::string& name,
                                           const struct stat& st, const Producer& produce);
  ~NewContent();
  NewContent(const NewContent&) = delete;
  NewContent& operator=(const NewContent&) = delete;

  bool WriteFailed() const { return writeFailed_; }

  // Puts the content in place of the file that the caller has opened again, checked to be the
  // file that was read, and locked (status now): owner, group and mode from now, then the entry
  // found at Write (the target's, for a link) must still name that file, and the new file is
  // named and renamed over it, with termination signals held. False, with nothing changed,
  // where this way no longer fits (the file has several names now, or its owner cannot be
  // kept): the caller then uses ReplaceFileContent. Throws EFChangedError or
  // EFCreateError(shownPath) as ReplaceFileContent does.
  // fd is the file opened again, loaded its identity at the load: it must still match.
  bool Commit(int fd, const struct stat& now, const FileIdentity& loaded,
              const std::string& shownPath);

 private:
  struct State;
  explicit NewContent(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  bool writeFailed_ = false;
};

// Writes data as the whole content of name in folder through a new file renamed over it; a
// reader sees the old content or the new one. An existing file keeps its mode and a link stays
// a link; a new one gets 0666 less the umask. False on failure, with the old content kept.
bool WriteWholeFile(int folder, const std::string& name, std::string_view data);

}  // namespace tramsel
