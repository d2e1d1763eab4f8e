// The text that the preview shows: a file loaded whole with its breaks normalised, or the head of
// what the batch wrote; and the batch's save of a file's whole new text, for every way a save can
// go wrong.
#include "core/text_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/file_edit.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/lock_in_other_process.h"
#include "support/temp_dir.h"
#include "support/text_model.h"

namespace tramsel {
namespace {

using namespace std::string_literals;
using test_support::List;
using test_support::LockInOtherProcess;
using test_support::ReadFile;
using test_support::WriteFile;

// Where two long texts part, or "same"; gtest's own diff of big strings exhausts memory.
std::string Difference(std::string_view a, std::string_view b) {
  // The four-iterator form stops at the end of the shorter text, so a pure prefix counts as a
  // difference: "ab" against "abc" gives sizes 2/3 and a first difference at 2. There, substr is
  // called with a position equal to the size, which is allowed and yields an empty string.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return "same";
  const std::size_t at = static_cast<std::size_t>(ia - a.begin());
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ", first difference at " + std::to_string(at) + ": " +
         testing::PrintToString(a.substr(at, 8)) + " vs " + testing::PrintToString(b.substr(at, 8));
}

// A buffer that holds text as the preview holds what the batch wrote.
TextBuffer WithText(std::string text) {
  TextBuffer b;
  // Read before the move: the order in which a call's arguments are evaluated is not fixed, so
  // text.size() inside the call could see a string already moved from.
  const std::size_t size = text.size();
  b.SetHead(std::move(text), size);
  return b;
}

// A file's new text prepared by the batch (it edits the whole present text into it), and saved
// when asked.
struct Rewrite {
  // Preparing and saving are separate steps so that a test can change the file, lock it or remove
  // it in between. A test that needs the preparation to have worked checks edit.failure before it
  // calls Save.
  Rewrite(const std::string& path, const std::string& text)
      : start(StartFolder::Of(path)), edit(test_support::PrepareRewrite(start, path, text)) {}
  void Save() { SaveEdit(start, edit); }

  // Must stay declared before edit: members are initialised in declaration order, and the
  // preparation of edit reads start.
  StartFolder start;
  PreparedEdit edit;
};

// The batch's save of path with edits that change nothing: its text as loaded.
void SaveAsLoaded(const std::string& path) {
  // Takes only the path, so nothing from a test's TextBuffer reaches the save. Although the edits
  // are empty, the file is still written, with its breaks normalised: "a\nb\n" comes back as
  // "a\r\nb\r\n".
  const StartFolder start = StartFolder::Of(path);
  PreparedEdit edit = test_support::Prepare(start, path, test_support::Edits("", ""));
  SaveEdit(start, edit);
}

// ---------------------------------------------------------------------------------------------
// Files

class TextBufferTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_ / name; }
  static bool IsRoot() { return geteuid() == 0; }

  test_support::TempDir temp_;
  // Initialised from temp_, so it has to be declared after it.
  const std::string dir_ = temp_.Path();
};

// The revision follows the content, not the number of calls: setting an empty head on an empty
// buffer, or "x" on "x", leaves it as it was.
TEST_F(TextBufferTest, SetHeadMovesRevisionOnlyOnChange) {
  TextBuffer b;
  const auto empty = b.Revision();
  b.SetHead("", 0);
  EXPECT_EQ(b.Revision(), empty);
  b.SetHead("x", 1);
  const auto one = b.Revision();
  EXPECT_NE(one, empty);
  b.SetHead("x", 1);
  EXPECT_EQ(b.Revision(), one);
}

// Holds only the bytes on disk; the expected text is worked out by model::Normalised, so a new
// case needs no second string.
struct RoundTripCase {
  std::string name;
  std::string onDisk;
};

TEST_F(TextBufferTest, LoadAndSaveRoundTrip) {
  std::string binary;
  // 7 and 251 share no factor, so the bytes run through all values 0 to 250 before repeating. LF
  // (10) first comes at i = 109 and CR (13) at i = 217; neighbours differ by 7 modulo 251, so the
  // two never stand side by side and every break here is a lone one.
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i * 7 % 251);
  // The s suffix on the case with NUL bytes matters: built from a plain literal, the string would
  // end at the first NUL and the case would test only "a".
  const std::vector<RoundTripCase> cases = {
      {"empty", ""},
      {"one byte", "a"},
      {"no final break", "a\r\nb"},
      {"final break", "a\r\nb\r\n"},
      {"lone breaks", "a\nb\rc\n\r\r\n"},
      {"nul bytes and what follows them", "a\0b\r\n\0\0tail after nul\r\n"s},
      {"latin-1 and utf-8", "gr\xFC\xDF\r\ngr\xC3\xBC\xC3\x9F"},
      {"larger than one read", binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("round.txt");
    WriteFile(path, c.onDisk);
    TextBuffer b;
    b.LoadFile(path);
    const std::string normalised = model::Normalised(c.onDisk);
    EXPECT_EQ(Difference(b.Text(), normalised), "same");
    SaveAsLoaded(path);
    EXPECT_EQ(Difference(ReadFile(path), normalised), "same");
    // The folder must hold nothing but the file itself, so a temporary file left by the save fails
    // the test.
    EXPECT_EQ(List(dir_), std::set<std::string>{"round.txt"});
  }
}

TEST_F(TextBufferTest, LoadNormalisesBreaksAcrossReadPieces) {
  // Long runs put every kind of break across the boundaries between reads.
  const std::vector<std::string> patterns = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "ab\r"};
  // The prefix shifts the pattern by zero, one or two bytes, so that patterns of up to three bytes
  // meet a fixed read boundary in each possible phase. With "\r\n" and no prefix every CR is at an
  // even offset; with "x" every CR is at an odd one.
  for (const std::string prefix : {"", "x", "xy"}) {
    for (const auto& pattern : patterns) {
      std::string bytes = prefix;
      while (bytes.size() < 700000) bytes += pattern;
      const std::string path = Path("long.txt");
      WriteFile(path, bytes);
      TextBuffer b;
      b.LoadFile(path);
      ASSERT_EQ(Difference(b.Text(), model::Normalised(bytes)), "same")
          << testing::PrintToString(prefix + pattern);
    }
  }
}

// Every kind of break placed just before, at and after each boundary between read pieces,
// over a plain background and over one with a lone CR early in every piece (a CR that does not
// end its piece must not swallow the LF that starts the next one).
TEST_F(TextBufferTest, PieceWiseLoadEqualsWholeNormalisation) {
  constexpr std::size_t kPiece = kReadPiece;
  const std::string path = Path("pieces.txt");
  // A failed ASSERT_EQ returns from this lambda only, so the remaining cases still run; what names
  // the case that failed.
  auto check = [&](const std::string& bytes, const std::string& what) {
    WriteFile(path, bytes);
    TextBuffer b;
    b.LoadFile(path);
    ASSERT_EQ(Difference(b.Text(), model::Normalised(bytes)), "same") << what;
  };

  // The file that once lost its LF: a lone CR in the first piece, a lone LF opening the second.
  std::string reported(263144, 'x');
  // The CR lies ten bytes before the LF, so they are two separate breaks and both must survive.
  // These offsets are literal, while the sweep below follows kReadPiece.
  reported[262134] = '\r';
  reported[262144] = '\n';
  check(reported, "lone CR, then LF at the piece boundary");

  const std::vector<std::string> breaks = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\r\r"};
  for (const bool loneCrEarly : {false, true}) {
    // Five bytes past the second boundary are just enough: the last start is boundary + 2 and the
    // longest break has three bytes, so replace overwrites existing bytes and the length stays the
    // same.
    std::string background(2 * kPiece + 5, 'x');
    if (loneCrEarly) {
      for (std::size_t at = 10; at < background.size(); at += kPiece) background[at] = '\r';
    }
    for (const std::size_t boundary : {kPiece, 2 * kPiece}) {
      // Six starts per boundary. "\r\r\n" at boundary - 2, for instance, leaves both CRs in the
      // first piece and its LF as the first byte of the next, while at boundary - 1 the split
      // falls between the two CRs.
      for (std::size_t at = boundary - 3; at <= boundary + 2; ++at) {
        for (const auto& br : breaks) {
          std::string bytes = background;
          bytes.replace(at, br.size(), br);
          check(bytes, testing::PrintToString(br) + " at " + std::to_string(at) +
                           (loneCrEarly ? " after a lone CR" : ""));
        }
      }
    }
  }

  // Random files of up to three pieces, breaks crowded around the boundaries.
  std::mt19937 rng(11);
  // The generator has a fixed seed, so a failing round comes up again on the next run with the
  // same standard library.
  const std::vector<std::string> pieces = {"\r", "\n", "\r\n", "\n\r", "y"};
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3 * kPiece + 7)(rng);
    std::string bytes(size, 'x');
    // The bound lies a little past size so that a file ending just short of a boundary also gets
    // breaks near its end: with size = kPiece - 5, positions from kPiece - 6 are drawn and a
    // one-byte piece still fits there.
    for (std::size_t boundary = kPiece; boundary < size + 8; boundary += kPiece) {
      for (int k = 0; k < 6; ++k) {
        const std::size_t at =
            boundary - 6 + std::uniform_int_distribution<std::size_t>(0, 12)(rng);
        const std::string& piece = pieces[std::uniform_int_distribution<std::size_t>(0, 4)(rng)];
        // Pieces that would run over the end are dropped. This keeps the drawn size, and it keeps
        // replace from throwing, which it does for a start beyond the end.
        if (at + piece.size() <= size) bytes.replace(at, piece.size(), piece);
      }
    }
    for (int k = 0; k < 20; ++k) {
      // Scatters single bytes over the whole file, taking CR, LF and 'z' in turn; the 'z' can
      // break up a pair placed earlier. The size is at least 1, so size - 1 cannot wrap round.
      bytes[std::uniform_int_distribution<std::size_t>(0, size - 1)(rng)] = "\r\nz"[k % 3];
    }
    check(bytes, "random round " + std::to_string(round));
  }
}

TEST_F(TextBufferTest, LoadFourBytesSavesSix) {
  const std::string path = Path("lf.txt");
  WriteFile(path, "a\nb\n");
  TextBuffer b;
  b.LoadFile(path);
  SaveAsLoaded(path);
  EXPECT_EQ(ReadFile(path), "a\r\nb\r\n");
}

// The comparison is made on the normalised text: "a\nb" and "a\r\nb" both load as "a\r\nb", so the
// second load keeps the revision although the file's bytes differ.
TEST_F(TextBufferTest, LoadingTheSameTextAgainChangesNothing) {
  const std::string path = Path("same.txt");
  WriteFile(path, "a\nb");
  TextBuffer b;
  b.LoadFile(path);
  const auto revision = b.Revision();
  b.LoadFile(path);
  EXPECT_EQ(b.Revision(), revision);
  WriteFile(path, "a\r\nb");  // other bytes, same text
  b.LoadFile(path);
  EXPECT_EQ(b.Revision(), revision);
  WriteFile(path, "c");
  b.LoadFile(path);
  EXPECT_NE(b.Revision(), revision);
  EXPECT_EQ(b.Text(), "c");
}

TEST_F(TextBufferTest, LoadFailuresKeepTheText) {
  const std::string sparse = Path("huge.txt");
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    // Extending by ftruncate gives a sparse file one byte over the capacity without writing that
    // much data.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kTextCapacity) + 1), 0);
    ::close(fd);
  }
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);

  struct Case {
    std::string path;
    // Chooses the expected exception: EInvalidOperation for a text that is too large, EFOpenError
    // for a file that cannot be opened or read.
    bool capacity;
  };
  const std::vector<Case> cases = {
      {Path("missing.txt"), false},
      {Path("folder"), false},  // opens, but reading fails
      {sparse, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh buffer for each case, so that a text damaged by one failure cannot hide or cause
    // another.
    TextBuffer b = WithText("previous");
    const auto revision = b.Revision();
    if (c.capacity) {
      EXPECT_THROW(b.LoadFile(c.path), EInvalidOperation);
    } else {
      try {
        b.LoadFile(c.path);
        ADD_FAILURE() << "no error";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Datei " + c.path + " kann nicht geöffnet werden");
      }
    }
    EXPECT_EQ(b.Text(), "previous");
    EXPECT_EQ(b.Revision(), revision);
  }
}

TEST_F(TextBufferTest, FileLockedByAnotherProcess) {
  const std::string path = Path("locked.txt");
  WriteFile(path, "old\r\n");
  // Prepared before the other program takes its lock, saved while it holds it.
  Rewrite rewrite(path, "new");
  // Shows that the preparation succeeded, so the error caught further down comes from the save
  // meeting the lock.
  ASSERT_FALSE(rewrite.edit.failure);
  LockInOtherProcess lock(path);
  ASSERT_TRUE(lock.Locked());

  TextBuffer b = WithText("new");
  try {
    b.LoadFile(path);
    ADD_FAILURE() << "load did not fail";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
  EXPECT_EQ(b.Text(), "new");
  try {
    rewrite.Save();
    ADD_FAILURE() << "save did not fail";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht erstellt werden");
  }
  // The refused save must leave both the old bytes and the folder's listing as they were.
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_EQ(List(dir_), std::set<std::string>{"locked.txt"});
}

TEST_F(TextBufferTest, PermissionRefusals) {
  if (IsRoot()) {
    GTEST_SKIP() << "root passes every permission check";
  }
  const std::string readOnly = Path("readonly.txt");
  WriteFile(readOnly, "old");
  // The folder itself stays writable, so replacing the file by a rename would be permitted by the
  // system. The expected EFCreateError therefore pins that a save respects the file's own missing
  // write permission.
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string unreadable = Path("unreadable.txt");
  WriteFile(unreadable, "secret");
  ASSERT_EQ(chmod(unreadable.c_str(), 0200), 0);

  EXPECT_THROW(Rewrite(readOnly, "new").Save(), EFCreateError);
  EXPECT_EQ(ReadFile(readOnly), "old");
  TextBuffer b = WithText("new");
  EXPECT_THROW(b.LoadFile(unreadable), EFOpenError);
  EXPECT_EQ(b.Text(), "new");

  // A new file in a folder without write permission: the batch only writes files it has read.
  ASSERT_EQ(mkdir(Path("closed").c_str(), 0555), 0);
  // The file does not exist, so reading it fails first; hence EFOpenError and not the
  // EFCreateError of a refused write.
  EXPECT_THROW(Rewrite(Path("closed/new.txt"), "new").Save(), EFOpenError);
  EXPECT_EQ(List(dir_), (std::set<std::string>{"closed", "readonly.txt", "unreadable.txt"}));
  EXPECT_TRUE(List(Path("closed")).empty());
}

TEST_F(TextBufferTest, WritableFileInReadOnlyFolderIsSaved) {
  if (IsRoot()) {
    GTEST_SKIP() << "root writes into any folder";
  }
  const std::string folder = Path("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.txt";
  WriteFile(path, "a rather long old content\r\n");
  // Without write permission on the folder no file can be created in it or renamed into place, so
  // the save has to write into the existing file. The two texts make that file first shrink and
  // then grow.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  for (const std::string text : {"short", "a new content that is longer than the old one\r\n"}) {
    Rewrite(path, text).Save();
    EXPECT_EQ(ReadFile(path), text);
  }
  EXPECT_EQ(List(folder), std::set<std::string>{"f.txt"});
}

struct LimitCase {
  std::string name;
  bool secondLink;
  std::size_t oldSize;
};

// In a child process: the limit and the ignored signal must not reach the test runner.
TEST_F(TextBufferTest, FileSizeLimitKeepsOldBytes) {
  // The new text is twice the limit, 32 KiB against 16 KiB, so it cannot be written whole either
  // into a new file or in place. The third case starts from an old file of 48 KiB.
  constexpr rlim_t kLimit = 16 * 1024;
  const std::string text(2 * kLimit, 'n');
  const std::vector<LimitCase> cases = {
      {"single link: through a new file", false, 100},
      {"two links: in place", true, 100},
      // Writes past the limit fail even where they only overwrite.
      {"two links, old file already past the limit", true, 3 * kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("limited.txt");
    const std::string old(c.oldSize, 'o');
    WriteFile(path, old);
    if (c.secondLink) {
      ASSERT_EQ(link(path.c_str(), Path("other-name.txt").c_str()), 0);
    }
    const auto before = List(dir_);

    const int code = test_support::ExitCodeInChild([&] {
      // By default SIGXFSZ ends the process; once it is ignored, a write past the limit fails with
      // EFBIG instead, which the save can report as EWriteError.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      return test_support::FailsWith<EWriteError>([&] { Rewrite(path, text).Save(); });
    });
    ASSERT_NE(code, -1);
    EXPECT_EQ(code, 0) << "1: saved anyway, 2: other error, 3: no limit";
    EXPECT_EQ(Difference(ReadFile(path), old), "same");
    EXPECT_EQ(List(dir_), before);
    // Both names go, or the next case's link() would fail because its target name exists. In the
    // case with a single link the second unlink finds nothing, which does no harm.
    unlink(path.c_str());
    unlink(Path("other-name.txt").c_str());
  }
}

// A real full file system: room for neither the new text nor a copy of the old one. Exit
// codes: 0 as expected.
int SaveOnFullDisk(const std::string& mountPoint, bool secondLink) {
  const std::string path = mountPoint + "/f.txt";
  // The sizes rule out each way of saving: with 40 KiB left free, neither the 120 KiB of new text
  // nor a 60 KiB copy of the old one fits beside the file. Overwriting in place fails as well,
  // since 60 + 40 KiB is still less than 120.
  WriteFile(path, std::string(60 * 1024, 'o'));
  if (secondLink && link(path.c_str(), (mountPoint + "/g.txt").c_str()) != 0) return 10;
  if (!test_support::LeaveFree(mountPoint, 40 * 1024)) return 12;
  return test_support::FailedSaveLeavesAll<EWriteError, EFCreateError>(
      mountPoint, path, [&] { Rewrite(path, std::string(120 * 1024, 'n')).Save(); });
}

TEST_F(TextBufferTest, FullDiskKeepsOldBytesAndLeavesNothing) {
  for (const bool secondLink : {false, true}) {
    SCOPED_TRACE(secondLink ? "two links: in place" : "one link: through a new file");
    const std::string mountPoint = Path(secondLink ? "full2" : "full1");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const int code = test_support::OnSmallTmpfs(
        mountPoint, "256k", [&] { return SaveOnFullDisk(mountPoint, secondLink); });
    ASSERT_NE(code, -1);
    if (code == test_support::kNoNamespaces) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(code, 0)
        << "1: saved anyway, 2: other error, 3: old bytes lost, 4: files left, 1x: set-up";
  }
}

TEST_F(TextBufferTest, SymbolicLinkStaysALink) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("links").c_str(), 0755), 0);
  const std::string target = Path("real/target.txt");
  WriteFile(target, "old");
  const std::string link = Path("links/link.txt");
  ASSERT_EQ(symlink("../real/target.txt", link.c_str()), 0);

  // Saving through the link must change the file it points to. A rename over the link's own path
  // would turn the link into a regular file and leave the target with "old".
  Rewrite(link, "new text").Save();

  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char dest[256] = {};
  // readlink adds no terminating NUL; the zeroed array, with its last byte held back, supplies it
  // for the string comparison.
  ASSERT_GT(readlink(link.c_str(), dest, sizeof dest - 1), 0);
  EXPECT_STREQ(dest, "../real/target.txt");
  EXPECT_EQ(ReadFile(target), "new text");
  EXPECT_EQ(List(Path("real")), std::set<std::string>{"target.txt"});
  EXPECT_EQ(List(Path("links")), std::set<std::string>{"link.txt"});
}

TEST_F(TextBufferTest, HardLinksAllSeeTheNewText) {
  const std::string first = Path("first.txt");
  const std::string second = Path("second.txt");
  WriteFile(first, "the old content of both names");
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);

  for (const std::string text : {"shorter", "a text longer than the old content of both names"}) {
    // Saved under one name and read under both: a new file renamed over second.txt would leave
    // first.txt with the old content. The shorter text also shows that the tail is cut off in
    // place.
    Rewrite(second, text).Save();
    EXPECT_EQ(ReadFile(first), text);
    EXPECT_EQ(ReadFile(second), text);
  }
  EXPECT_EQ(List(dir_), (std::set<std::string>{"first.txt", "second.txt"}));
}

TEST_F(TextBufferTest, PermissionBitsAndOwnerAreKept) {
  const std::string path = Path("mode.txt");
  const std::string other = Path("other-name.txt");
  for (const bool secondLink : {false, true}) {
    // The last two modes carry the set-group-ID and set-user-ID bits, which Linux may clear when a
    // file is written or changes owner, so copying the mode before those steps would not be
    // enough.
    for (const mode_t mode : {0600, 0640, 0644, 0755, 0604, 0664, 02755, 04755}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << (secondLink ? " two links" : ""));
      WriteFile(path, "old");
      if (secondLink) {
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
      }
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      struct stat before, after;
      // The comparison uses the mode read back and not the one asked for, because chmod may drop
      // the set-group-ID bit when the file's group is not one of the caller's.
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      Rewrite(path, "new").Save();
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(ReadFile(path), "new");
      unlink(path.c_str());
      unlink(other.c_str());
    }
  }
}

// A save writes only over the file that was loaded: never a file of its own making.
TEST_F(TextBufferTest, SaveNeverCreatesAFile) {
  const std::string path = Path("new.txt");
  // Two moments of absence give two errors: a file missing from the start cannot be read
  // (EFOpenError), while one removed between preparation and save counts as changed
  // (EFChangedError). In both cases the folder must stay empty.
  EXPECT_THROW(Rewrite(path, "x\r\ny").Save(), EFOpenError);
  WriteFile(path, "old");
  Rewrite rewrite(path, "new");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_THROW(rewrite.Save(), EFChangedError);
  EXPECT_EQ(List(dir_), std::set<std::string>{});
}

TEST_F(TextBufferTest, ShorterTextLeavesNoOldTail) {
  const std::string path = Path("f.txt");
  WriteFile(path, "a long old line\r\nand another\r\n");
  Rewrite(path, "a").Save();
  EXPECT_EQ(ReadFile(path), "a");
  // An empty new text is a valid save: the file remains, with no bytes in it.
  Rewrite(path, "").Save();
  EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
}  // namespace tramsel
