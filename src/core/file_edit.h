#pragma once
// The text replacement's work on one listed file, streamed: the file is read in pieces through
// the page cache, its line breaks normalised, its empty lines dropped if asked and the
// replacements made on the way, and the result goes straight into the file's new content.
// Only the first bytes of the text are kept, for the preview; the file is never held whole.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/file_identity.h"
#include "core/safe_write.h"
#include "core/start_folder.h"
#include "core/text_limits.h"
#include "core/text_sink.h"
#include "core/unique_fd.h"

namespace tramsel {

// What the batch does to every file's text.
struct TextEdits {
  std::string search;  // as the replace loop takes it: folded already where case does not matter
  std::string replacement;
  bool matchCase = true;
  bool rescanning = true;  // search again from the start after each replacement; else one pass
  bool removeEmptyLines = false;
};

// The batch's edits from what the user typed, read once for every file. Without matchCase the
// text is matched with a-z folded to A-Z, so search and replacement are folded alike (the
// inserted text is upper case). Where the folded replacement holds the folded search, each
// occurrence is replaced once and never inside what was inserted (what a placeholder pass
// gives, without a placeholder that the text could hold); otherwise the rescanning loop runs.
TextEdits EditsFor(std::string_view search, std::string_view replacement, bool matchCase,
                   bool removeEmptyLines);

// One file's text on its way through the edits.
struct EditedText {
  bool loaded = false;           // read whole and normalised: a later failure is the replace's
  std::uint64_t loadedSize = 0;  // of the normalised text, as a load gives it
  std::string loadedHead;        // its first bytes, where asked for
  std::uint64_t size = 0;        // of the edited text
  std::string head;              // its first bytes, where asked for
  std::int64_t count = 0;        // replacements
};

// How much of a text StreamEdits keeps, and how it reads.
struct StreamOptions {
  std::size_t headBytes = 0;       // of the edited text kept in EditedText::head
  bool keepLoadedHead = false;     // and as many of the loaded text, in EditedText::loadedHead
  std::size_t piece = kReadPiece;  // read at a time
  const std::atomic<bool>* cancel = nullptr;  // set: stop between two pieces
  ContentDigest* digest = nullptr;            // set: takes the bytes as they are read
  // Set: the first read asks only the page cache first, and this is set where that would have
  // waited for the disk (or cannot be asked).
  std::atomic<bool>* uncached = nullptr;
};

// Streams the text of the regular file open as fd (status st, as opened) through the edits into
// out; result tells how far it came also when it throws. Throws EFOpenError(shownPath) on a read
// error or a file that changed while it was read, EInvalidOperation beyond the text buffer's
// capacity, and what the replace loop refuses (EReplaceNeverEnds, EReplaceTooLong,
// EInvalidOperation). A cancel stops it with std::runtime_error.
void StreamEdits(int fd, const struct stat& st, const TextEdits& edits, TextSink& out,
                 const std::string& shownPath, EditedText& result,
                 const StreamOptions& options = {});

// What one thread of a batch learned of the file systems its files lie on, each asked once: on
// a share each asking is a round trip.
struct FileSystemsMet {
  // Whose caches may hide a change made elsewhere (CachesMayHideChanges).
  std::set<dev_t> remote;
  // Whose files keep no inode flags (NewContent::Write).
  std::set<dev_t> flagless;
};

// One listed file read and edited ahead of its save.
struct PreparedEdit {
  std::string path;
  std::exception_ptr failure;  // of the load or the replace: the save must not take place
  FileIdentity identity;       // of the file that was read
  struct stat status {};       // as it was read; zero where it was not
  // The bytes that were read, where the file system's caches may hide a change made elsewhere
  // (CachesMayHideChanges): the save reads the file again and compares.
  std::optional<ContentDigest> readBytes;
  EditedText text;
  // The edited text, waiting to go into the file.
  std::unique_ptr<NewContent> content;
  std::shared_ptr<const TextEdits> edits;
};

// Reads path below start (as TextBuffer::LoadFile does, under an exclusive lock) and edits it.
// Failures go into the result. Before it reads, mayRead is asked with the status of the opened
// file: false means that an earlier file in hand is the same file, and it must be opened anew
// once mayRead returns (it waits for that file's save). met, where given, holds what one thread
// of a batch learned of the file systems of its files, each asked once. reading, where given,
// is told the status of the file that is read, once mayRead let it and its name still leads to
// it. uncached, where given, is set where the file's first bytes were not in the page cache
// (StreamOptions::uncached).
PreparedEdit PrepareEdit(const StartFolder& start, const std::string& path,
                         std::shared_ptr<const TextEdits> edits, std::size_t headBytes,
                         bool keepLoadedHead,
                         const std::function<bool(const struct stat&)>& mayRead,
                         const std::atomic<bool>* cancel = nullptr, FileSystemsMet* met = nullptr,
                         const std::function<void(const struct stat&)>& reading = {},
                         std::atomic<bool>* uncached = nullptr);

// The save: the prepared text becomes the file's whole content (NewContent::Commit), with its
// checks and failures (EFChangedError, EFCreateError, EFBackupError, EWriteError). Where the
// edit holds readBytes, the file's status is first asked of its file system and its bytes read
// again past every cache: a file that no longer holds what was read gives EFChangedError. A failure
// of the preparation is thrown here instead, and nothing is written. Where a new file took the old
// one's place, returns the descriptor of the old one, which nothing names any more: its last close
// frees the old content, which takes a while for a big file, and the caller may leave that to
// another thread. Empty otherwise.
UniqueFd SaveEdit(const StartFolder& start, PreparedEdit& edit);

}  // namespace tramsel
