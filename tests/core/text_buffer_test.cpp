#include "core/text_buffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/lock_in_other_process.h"
#include "support/temp_dir.h"
#include "text_model.h"

namespace tramsel {
namespace {

using namespace std::string_literals;
using test_support::LockInOtherProcess;

// Breaks as the load must make them, byte by byte.
std::string ModelNormalise(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out += "\r\n";
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (in[i] == '\n') {
      out += "\r\n";
    } else {
      out += in[i];
    }
  }
  return out;
}

// Where two long texts part, or "same"; gtest's own diff of big strings exhausts memory.
std::string Difference(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return "same";
  const std::size_t at = static_cast<std::size_t>(ia - a.begin());
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ", first difference at " + std::to_string(at) + ": " +
         testing::PrintToString(a.substr(at, 8)) + " vs " + testing::PrintToString(b.substr(at, 8));
}

std::string RandomText(std::mt19937& rng, const std::vector<std::string>& pieces, int maxPieces) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, maxPieces)(rng);
  for (int i = 0; i < n; ++i) {
    s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  }
  return s;
}

TextBuffer WithText(std::string text) {
  TextBuffer b;
  b.SetText(std::move(text));
  return b;
}

// A buffer that loaded path and then took text: what a save writes back there.
TextBuffer LoadedThenSet(const std::string& path, std::string text) {
  TextBuffer b;
  b.LoadFile(path);
  b.SetText(std::move(text));
  return b;
}

// ---------------------------------------------------------------------------------------------
// Line breaks

struct NormaliseCase {
  std::string in;
  std::string out;
};

TEST(NormaliseLineBreaks, Table) {
  const std::vector<NormaliseCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {"a\r\nb", "a\r\nb"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb"},
      {"\n\r", "\r\n\r\n"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"\r\r\n", "\r\n\r\n"},
      {"\r", "\r\n"},
      {"\n", "\r\n"},
      {"\r\r", "\r\n\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"x\r", "x\r\n"},
      {"a\0b\nc\0"s, "a\0b\r\nc\0"s},
      {"\0\r\0\n\0"s, "\0\r\n\0\r\n\0"s},
      {"gr\xC3\xBC\xC3\x9F\n\xFF\r", "gr\xC3\xBC\xC3\x9F\r\n\xFF\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseLineBreaks(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(NormaliseLineBreaks, MatchesByteModelOnRandomTexts) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a",    "\r",  "\n",       "\r\n",
                                           "\n\r", "\0"s, "\xC3\xA4", "abcdefghijklmnop"};
  for (int i = 0; i < 3000; ++i) {
    const std::string in = RandomText(rng, pieces, 40);
    ASSERT_EQ(NormaliseLineBreaks(in), ModelNormalise(in)) << testing::PrintToString(in);
  }
}

// ---------------------------------------------------------------------------------------------
// Lines

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(TextLines, CountAndContent) {
  const std::vector<LinesCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\r\nb\r\nc", {"a", "b", "c"}},
      // Only CR LF cuts lines; lone ones come from typing and stay inside a line.
      {"a\rb", {"a\rb"}},
      {"a\nb", {"a\nb"}},
      {"\r\r\n", {"\r"}},
      {"a\n\r\nb", {"a\n", "b"}},
      {" \r\n\t", {" ", "\t"}},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.text);
    ASSERT_EQ(model::LineCount(c.text), static_cast<int>(c.lines.size())) << shown;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(model::LineAt(c.text, static_cast<int>(i)), c.lines[i]) << shown << " line " << i;
    }
  }
}

struct DeleteCase {
  std::string text;
  int line;
  std::string after;
};

TEST(TextLines, DeleteLine) {
  const std::vector<DeleteCase> cases = {
      {"\r\n", 0, ""},
      {"a\r\nb", 1, "a\r\n"},  // the break before the last line stays
      {"a\r\n\r\nb", 1, "a\r\nb"},
      {"a\r\nb", 0, "b"},
      {"a\r\nb\r\n", 1, "a\r\n"},
      {"a\r\nb\r\nc", 1, "a\r\nc"},
      {"abc", 0, ""},
      {"a\rb\r\nc", 0, "c"},
      // Out of range: nothing changes.
      {"a\r\nb", 2, "a\r\nb"},
      {"a\r\n", 1, "a\r\n"},
      {"a", -1, "a"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    model::DeleteLine(text, c.line);
    EXPECT_EQ(text, c.after) << testing::PrintToString(c.text) << " line " << c.line;
  }
  std::string text = "a\r\nb";
  model::DeleteLine(text, 1);
  EXPECT_EQ(model::LineCount(text), 1);
}

TEST(TextBufferEdit, SetTextMovesRevisionOnlyOnChange) {
  TextBuffer b;
  const auto empty = b.Revision();
  b.SetText("");
  EXPECT_EQ(b.Revision(), empty);
  b.SetText("x");
  const auto one = b.Revision();
  EXPECT_NE(one, empty);
  b.SetText("x");
  EXPECT_EQ(b.Revision(), one);
}

// ---------------------------------------------------------------------------------------------
// Files

class TextBufferFile : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_ / name; }

 public:
  static void Write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  static std::string Read(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    ::close(fd);
    return bytes;
  }

  static std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
          names.insert(e->d_name);
        }
      }
      closedir(d);
    }
    return names;
  }

  static bool IsRoot() { return geteuid() == 0; }

 protected:
  test_support::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

struct RoundTripCase {
  std::string name;
  std::string onDisk;
};

TEST_F(TextBufferFile, LoadAndSaveRoundTrip) {
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i * 7 % 251);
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
    Write(path, c.onDisk);
    TextBuffer b;
    b.LoadFile(path);
    const std::string normalised = ModelNormalise(c.onDisk);
    EXPECT_EQ(Difference(b.Text(), normalised), "same");
    b.SaveFile(path);
    EXPECT_EQ(Difference(Read(path), normalised), "same");
    EXPECT_EQ(List(dir_), std::set<std::string>{"round.txt"});
  }
}

TEST_F(TextBufferFile, LoadNormalisesBreaksAcrossReadPieces) {
  // Long runs put every kind of break across the boundaries between reads.
  const std::vector<std::string> patterns = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "ab\r"};
  for (const std::string prefix : {"", "x", "xy"}) {
    for (const auto& pattern : patterns) {
      std::string bytes = prefix;
      while (bytes.size() < 700000) bytes += pattern;
      const std::string path = Path("long.txt");
      Write(path, bytes);
      TextBuffer b;
      b.LoadFile(path);
      ASSERT_EQ(Difference(b.Text(), ModelNormalise(bytes)), "same")
          << testing::PrintToString(prefix + pattern);
    }
  }
}

// Every kind of break placed just before, at and after each boundary between read pieces,
// over a plain background and over one with a lone CR early in every piece (a CR that does not
// end its piece must not swallow the LF that starts the next one).
TEST_F(TextBufferFile, PieceWiseLoadEqualsWholeNormalisation) {
  constexpr std::size_t kPiece = TextBuffer::kReadPiece;
  const std::string path = Path("pieces.txt");
  auto check = [&](const std::string& bytes, const std::string& what) {
    Write(path, bytes);
    TextBuffer b;
    b.LoadFile(path);
    ASSERT_EQ(Difference(b.Text(), ModelNormalise(bytes)), "same") << what;
  };

  // The file that once lost its LF: a lone CR in the first piece, a lone LF opening the second.
  std::string reported(263144, 'x');
  reported[262134] = '\r';
  reported[262144] = '\n';
  check(reported, "lone CR, then LF at the piece boundary");

  const std::vector<std::string> breaks = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\r\r"};
  for (const bool loneCrEarly : {false, true}) {
    std::string background(2 * kPiece + 5, 'x');
    if (loneCrEarly) {
      for (std::size_t at = 10; at < background.size(); at += kPiece) background[at] = '\r';
    }
    for (const std::size_t boundary : {kPiece, 2 * kPiece}) {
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
  const std::vector<std::string> pieces = {"\r", "\n", "\r\n", "\n\r", "y"};
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3 * kPiece + 7)(rng);
    std::string bytes(size, 'x');
    for (std::size_t boundary = kPiece; boundary < size + 8; boundary += kPiece) {
      for (int k = 0; k < 6; ++k) {
        const std::size_t at =
            boundary - 6 + std::uniform_int_distribution<std::size_t>(0, 12)(rng);
        const std::string& piece = pieces[std::uniform_int_distribution<std::size_t>(0, 4)(rng)];
        if (at + piece.size() <= size) bytes.replace(at, piece.size(), piece);
      }
    }
    for (int k = 0; k < 20; ++k) {
      bytes[std::uniform_int_distribution<std::size_t>(0, size - 1)(rng)] = "\r\nz"[k % 3];
    }
    check(bytes, "random round " + std::to_string(round));
  }
}

TEST_F(TextBufferFile, LoadFourBytesSavesSix) {
  const std::string path = Path("lf.txt");
  Write(path, "a\nb\n");
  TextBuffer b;
  b.LoadFile(path);
  b.SaveFile(path);
  EXPECT_EQ(Read(path), "a\r\nb\r\n");
}

TEST_F(TextBufferFile, LoadingTheSameTextAgainChangesNothing) {
  const std::string path = Path("same.txt");
  Write(path, "a\nb");
  TextBuffer b;
  b.LoadFile(path);
  const auto revision = b.Revision();
  b.LoadFile(path);
  EXPECT_EQ(b.Revision(), revision);
  Write(path, "a\r\nb");  // other bytes, same text
  b.LoadFile(path);
  EXPECT_EQ(b.Revision(), revision);
  Write(path, "c");
  b.LoadFile(path);
  EXPECT_NE(b.Revision(), revision);
  EXPECT_EQ(b.Text(), "c");
}

TEST_F(TextBufferFile, LoadFailuresKeepTheText) {
  const std::string sparse = Path("huge.txt");
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(TextBuffer::kCapacity) + 1), 0);
    ::close(fd);
  }
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);

  struct Case {
    std::string path;
    bool capacity;
  };
  const std::vector<Case> cases = {
      {Path("missing.txt"), false},
      {Path("folder"), false},  // opens, but reading fails
      {sparse, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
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

TEST_F(TextBufferFile, FileLockedByAnotherProcess) {
  const std::string path = Path("locked.txt");
  Write(path, "old\r\n");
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
    b.SaveFile(path);
    ADD_FAILURE() << "save did not fail";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht erstellt werden");
  }
  EXPECT_EQ(Read(path), "old\r\n");
  EXPECT_EQ(List(dir_), std::set<std::string>{"locked.txt"});
}

TEST_F(TextBufferFile, PermissionRefusals) {
  if (IsRoot()) {
    GTEST_SKIP() << "root passes every permission check";
  }
  const std::string readOnly = Path("readonly.txt");
  Write(readOnly, "old");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string unreadable = Path("unreadable.txt");
  Write(unreadable, "secret");
  ASSERT_EQ(chmod(unreadable.c_str(), 0200), 0);

  TextBuffer b = LoadedThenSet(readOnly, "new");
  EXPECT_THROW(b.SaveFile(readOnly), EFCreateError);
  EXPECT_EQ(Read(readOnly), "old");
  EXPECT_THROW(b.LoadFile(unreadable), EFOpenError);
  EXPECT_EQ(b.Text(), "new");

  // A new file in a folder without write permission.
  ASSERT_EQ(mkdir(Path("closed").c_str(), 0555), 0);
  EXPECT_THROW(b.SaveFile(Path("closed/new.txt")), EFCreateError);
  EXPECT_EQ(List(dir_), (std::set<std::string>{"closed", "readonly.txt", "unreadable.txt"}));
  EXPECT_TRUE(List(Path("closed")).empty());
}

TEST_F(TextBufferFile, WritableFileInReadOnlyFolderIsSaved) {
  if (IsRoot()) {
    GTEST_SKIP() << "root writes into any folder";
  }
  const std::string folder = Path("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.txt";
  Write(path, "a rather long old content\r\n");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  for (const std::string text : {"short", "a new content that is longer than the old one\r\n"}) {
    TextBuffer b = LoadedThenSet(path, text);
    b.SaveFile(path);
    EXPECT_EQ(Read(path), text);
  }
  EXPECT_EQ(List(folder), std::set<std::string>{"f.txt"});
}

struct LimitCase {
  std::string name;
  bool secondLink;
  std::size_t oldSize;
};

// In a child process: the limit and the ignored signal must not reach the test runner.
TEST_F(TextBufferFile, FileSizeLimitKeepsOldBytes) {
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
    Write(path, old);
    if (c.secondLink) {
      ASSERT_EQ(link(path.c_str(), Path("other-name.txt").c_str()), 0);
    }
    const auto before = List(dir_);

    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      TextBuffer b = LoadedThenSet(path, text);
      try {
        b.SaveFile(path);
      } catch (const EWriteError&) {
        _exit(0);
      } catch (...) {
        _exit(2);
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: other error, 3: no limit";
    EXPECT_EQ(Difference(Read(path), old), "same");
    EXPECT_EQ(List(dir_), before);
    unlink(path.c_str());
    unlink(Path("other-name.txt").c_str());
  }
}

// A real full file system: a small tmpfs, mounted in a user and mount namespace of a child
// process of its own, so no privilege is needed. Exit codes: 0 as expected, 77 no namespaces.
int SaveOnFullDisk(const std::string& mountPoint, bool secondLink) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  auto writeFile = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
      mount("none", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
    return 77;
  }
  const std::string path = mountPoint + "/f.txt";
  const std::string old(60 * 1024, 'o');
  TextBufferFile::Write(path, old);
  if (secondLink && link(path.c_str(), (mountPoint + "/g.txt").c_str()) != 0) return 10;
  // Leave 40 KiB free: room for neither the new text nor a copy of the old one.
  struct statvfs fs;
  if (statvfs(mountPoint.c_str(), &fs) != 0) return 11;
  const auto free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (free < 40 * 1024) return 12;
  TextBufferFile::Write(mountPoint + "/filler", std::string(free - 40 * 1024, 'f'));
  const auto before = TextBufferFile::List(mountPoint);
  TextBuffer b = LoadedThenSet(path, std::string(120 * 1024, 'n'));
  try {
    b.SaveFile(path);
    return 1;
  } catch (const EWriteError&) {
  } catch (const EFCreateError&) {
  } catch (...) {
    return 2;
  }
  if (TextBufferFile::Read(path) != old) return 3;
  if (TextBufferFile::List(mountPoint) != before) return 4;
  return 0;
}

TEST_F(TextBufferFile, FullDiskKeepsOldBytesAndLeavesNothing) {
  for (const bool secondLink : {false, true}) {
    SCOPED_TRACE(secondLink ? "two links: in place" : "one link: through a new file");
    const std::string mountPoint = Path(secondLink ? "full2" : "full1");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const pid_t pid = fork();
    if (pid == 0) _exit(SaveOnFullDisk(mountPoint, secondLink));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: saved anyway, 2: other error, 3: old bytes lost, 4: files left, 1x: set-up";
  }
}

TEST_F(TextBufferFile, SymbolicLinkStaysALink) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("links").c_str(), 0755), 0);
  const std::string target = Path("real/target.txt");
  Write(target, "old");
  const std::string link = Path("links/link.txt");
  ASSERT_EQ(symlink("../real/target.txt", link.c_str()), 0);

  TextBuffer b = LoadedThenSet(link, "new text");
  b.SaveFile(link);

  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char dest[256] = {};
  ASSERT_GT(readlink(link.c_str(), dest, sizeof dest - 1), 0);
  EXPECT_STREQ(dest, "../real/target.txt");
  EXPECT_EQ(Read(target), "new text");
  EXPECT_EQ(List(Path("real")), std::set<std::string>{"target.txt"});
  EXPECT_EQ(List(Path("links")), std::set<std::string>{"link.txt"});
}

TEST_F(TextBufferFile, HardLinksAllSeeTheNewText) {
  const std::string first = Path("first.txt");
  const std::string second = Path("second.txt");
  Write(first, "the old content of both names");
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);

  for (const std::string text : {"shorter", "a text longer than the old content of both names"}) {
    TextBuffer b = LoadedThenSet(second, text);
    b.SaveFile(second);
    EXPECT_EQ(Read(first), text);
    EXPECT_EQ(Read(second), text);
  }
  EXPECT_EQ(List(dir_), (std::set<std::string>{"first.txt", "second.txt"}));
}

TEST_F(TextBufferFile, PermissionBitsAndOwnerAreKept) {
  const std::string path = Path("mode.txt");
  const std::string other = Path("other-name.txt");
  for (const bool secondLink : {false, true}) {
    for (const mode_t mode : {0600, 0640, 0644, 0755, 0604, 0664, 02755, 04755}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << (secondLink ? " two links" : ""));
      Write(path, "old");
      if (secondLink) {
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
      }
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      struct stat before, after;
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      TextBuffer b = LoadedThenSet(path, "new");
      b.SaveFile(path);
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(Read(path), "new");
      unlink(path.c_str());
      unlink(other.c_str());
    }
  }
}

// A save writes only over the file that was loaded: never a file of its own making.
TEST_F(TextBufferFile, SaveNeverCreatesAFile) {
  const std::string path = Path("new.txt");
  TextBuffer b = WithText("x\r\ny");
  EXPECT_THROW(b.SaveFile(path), EFCreateError);
  Write(path, "old");
  b = LoadedThenSet(path, "new");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_THROW(b.SaveFile(path), EFChangedError);
  EXPECT_EQ(List(dir_), std::set<std::string>{});
}

TEST_F(TextBufferFile, ShorterTextLeavesNoOldTail) {
  const std::string path = Path("f.txt");
  Write(path, "a long old line\r\nand another\r\n");
  TextBuffer b = LoadedThenSet(path, "a");
  b.SaveFile(path);
  EXPECT_EQ(Read(path), "a");
  b = LoadedThenSet(path, "");
  b.SaveFile(path);
  EXPECT_EQ(Read(path), "");
}

}  // namespace
}  // namespace tramsel
