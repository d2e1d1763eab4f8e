// A file streamed through the batch's edits into its new content: the same text, count and
// failures as loading it into the text buffer, editing and saving it there, and the same care
// for the file on every way out; and the worker that prepares the next files ahead.
#include "core/file_edit.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/closer.h"
#include "core/edit_ahead.h"
#include "core/errors.h"
#include "core/replace.h"
#include "core/syncer.h"
#include "support/temp_dir.h"
#include "text_model.h"

namespace tramsel {
namespace {

using test_support::TempDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::set<std::string> List(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// Open descriptors of this process: an unnamed new file lives exactly as long as its descriptor.
std::size_t OpenDescriptors() { return List("/proc/self/fd").size(); }

// The same once the replaced files are closed, which a thread of their own does soon after.
std::size_t OpenDescriptorsSettling(std::size_t expected) {
  for (int i = 0; i < 500 && OpenDescriptors() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return OpenDescriptors();
}

// Everything of a file that must stay as it was when it is not written; read without touching
// its access time.
std::string Fingerprint(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  std::ostringstream f;
  f << st.st_ino << " " << std::oct << st.st_mode << std::dec << " " << st.st_size << " "
    << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << st.st_atim.tv_sec << "."
    << st.st_atim.tv_nsec << " ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME);
  char bytes[256];
  const ssize_t n = fd >= 0 ? ::read(fd, bytes, sizeof bytes) : -1;
  if (fd >= 0) ::close(fd);
  f << std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return f.str();
}

std::shared_ptr<const TextEdits> Edits(std::string search, std::string replacement,
                                       bool matchCase = true, bool removeEmptyLines = false) {
  return std::make_shared<const TextEdits>(
      EditsFor(search, replacement, matchCase, removeEmptyLines));
}

const auto kAlways = [](const struct stat&) { return true; };

PreparedEdit Prepare(const StartFolder& start, const std::string& path,
                     std::shared_ptr<const TextEdits> edits, std::size_t headBytes = 0) {
  return PrepareEdit(start, path, std::move(edits), headBytes, headBytes > 0, kAlways);
}

// What the text buffer makes of a file: load, drop empty lines, replace. The error's type name
// where it fails.
struct Expected {
  std::string loaded, text, failure;
  std::int64_t count = 0;
};

// Runs work; the name of the replace's refusal it throws, or nothing.
std::string FailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const EReplaceNeverEnds&) {
    return "never ends";
  } catch (const EReplaceTooLong&) {
    return "too long";
  } catch (const EInvalidOperation&) {
    return "capacity";
  }
  return "";
}

Expected ThroughTheBuffer(const std::string& path, const TextEdits& e) {
  Expected x;
  TextBuffer b;
  x.failure = FailureOf([&] {
    b.LoadFile(path);
    x.loaded = b.Text();
    if (e.removeEmptyLines) b.SetText(model::WithoutEmptyLines(b.Text()));
    x.count = e.rescanning ? ReplaceAllRescanning(b, e.search, e.replacement, e.matchCase)
                           : ReplaceAllOnce(b, e.search, e.replacement, e.matchCase);
    x.text = b.Text();
  });
  return x;
}

// What streaming the file at path through the edits gives.
struct Streamed {
  std::string out, failure;
  EditedText result;
};

Streamed Stream(const std::string& path, const TextEdits& e, std::size_t headBytes = 0,
                std::size_t piece = TextBuffer::kReadPiece) {
  Streamed s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    if (fd >= 0) ::close(fd);
    return s;
  }
  StringSink sink(s.out);
  s.failure = FailureOf([&] {
    StreamEdits(fd, st, e, sink, path, s.result,
                {.headBytes = headBytes, .keepLoadedHead = true, .piece = piece});
  });
  ::close(fd);
  return s;
}

TEST(StreamEdits, GivesWhatTheBufferGivesInEveryPieceSize) {
  TempDir dir;
  const std::string path = dir.Folder() + "f.txt";
  std::mt19937 rng(808);
  const std::vector<std::string> bytes = {"a", "A", "b", "\r", "\n", "\r\n", "\n\r", "ab", "\0"};
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a", "b"},  {"ab", "a"}, {"b\r\n", "-"}, {"\r\na", ""},
      {"ba", "a"}, {"a", "aa"}, {"AB", "x"}};
  for (int i = 0; i < 1500; ++i) {
    std::string content;
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) content += bytes[rng() % bytes.size()];
    WriteFile(path, content);
    const auto& [search, replacement] = pairs[rng() % pairs.size()];
    TextEdits e = *Edits(search, replacement, rng() % 2 == 0, rng() % 2 == 0);
    const Expected expected = ThroughTheBuffer(path, e);
    const std::size_t piece = 1 + rng() % 9;
    const std::size_t headBytes = rng() % 12;
    const Streamed streamed = Stream(path, e, headBytes, piece);
    const std::string& out = streamed.out;
    const std::string& failure = streamed.failure;
    const EditedText& result = streamed.result;
    const std::string trace = testing::PrintToString(content) + " " + search + " -> " +
                              replacement + " piece " + std::to_string(piece);
    ASSERT_EQ(failure, expected.failure) << trace;
    ASSERT_TRUE(result.loaded) << trace;
    ASSERT_EQ(result.loadedSize, expected.loaded.size()) << trace;
    ASSERT_EQ(result.loadedHead, expected.loaded.substr(0, headBytes)) << trace;
    if (!failure.empty()) continue;
    ASSERT_EQ(out, expected.text) << trace;
    ASSERT_EQ(result.count, expected.count) << trace;
    ASSERT_EQ(result.size, expected.text.size()) << trace;
    ASSERT_EQ(result.head, expected.text.substr(0, headBytes)) << trace;
  }
}

// Only the empty lines go, as deleting each in turn takes them, also where a break is cut
// between two pieces; blanks are no empty line.
TEST(StreamEdits, DropsTheEmptyLinesAsDeletingEachInTurn) {
  TempDir dir;
  const std::string path = dir.Folder() + "f.txt";
  const auto dropped = [&](const std::string& bytes, std::size_t piece) {
    WriteFile(path, bytes);
    return Stream(path, EditsFor("", "", true, true), 0, piece).out;
  };
  const std::pair<std::string, std::string> examples[] = {
      {"", ""},
      {"\r\n", ""},
      {"\r\n\r\n\r\n", ""},
      {"a\r\n\r\n\r\nb", "a\r\nb"},
      {"b\r\n\r\n", "b\r\n"},
      {"\r\na", "a"},
      {"a\r\n\r\n\r\nb\r\n", "a\r\nb\r\n"},
      {" \r\n\t\r\n", " \r\n\t\r\n"},
      {"a\n\n\r\r\nb", "a\r\nb"},  // lone breaks are breaks once loaded
  };
  for (const auto& [bytes, expected] : examples) {
    for (std::size_t piece = 1; piece <= 4; ++piece)
      EXPECT_EQ(dropped(bytes, piece), expected) << testing::PrintToString(bytes) << " " << piece;
  }
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"a", " ", "\r", "\n", "\r\n", "\r\n", "\r\n"};
  for (int i = 0; i < 3000; ++i) {
    std::string bytes;
    for (int n = static_cast<int>(rng() % 15); n > 0; --n) bytes += pieces[rng() % pieces.size()];
    const std::size_t piece = 1 + rng() % 6;
    ASSERT_EQ(dropped(bytes, piece), model::WithoutEmptyLines(NormaliseLineBreaks(bytes)))
        << testing::PrintToString(bytes) << " " << piece;
  }
}

// What the user types, through the batch's rule, on one file's text: the folding of "any case"
// and the choice of the loop, seen in the text that comes out.
TEST(EditsFor, TheBatchRuleOnTypedInputs) {
  struct Case {
    std::string search, replacement;
    bool matchCase, removeEmptyLines;
    std::string text, result;  // result "!" where the run is refused
    std::int64_t count;
  };
  const Case cases[] = {
      // Any case folds the text's, the search's and the replacement's letters a-z alike.
      {"alt", "Neu", false, false, "Alt alt ALT aLt", "NEU NEU NEU NEU", 4},
      {"alt", "Neu", true, false, "Alt alt ALT aLt", "Alt Neu ALT aLt", 1},
      // Only a-z fold: umlauts and other bytes match as they are.
      {"\xC3\xA4x", "u", false, false, "\xC3\x84X \xC3\xA4X \xC3\xA4x", "\xC3\x84X U U", 2},
      // The replacement holds the search (folded, where case does not matter): once each.
      {"a", "aa", true, false, "aXa", "aaXaa", 2},
      {"a", "A", false, false, "aXa", "AXA", 2},
      {"ab", "xABy", false, false, "ab-AB", "XABY-XABY", 2},
      // Otherwise the text is searched again after each replacement.
      {"ab", "b", true, false, "aaab", "b", 3},
      {"a", "A", true, false, "aXa", "AXA", 2},
      {"AB", "ba", true, false, "AAB", "Aba", 1},
      // A replacement that forms the search again at every joint is refused.
      {"ab", "bbaa", true, false, "aab", "!", 0},
      {"ab", "b", false, false, "Aab", "B", 2},
      // An empty search replaces nothing; empty lines go where asked.
      {"", "x", true, false, "a\r\n\r\nb", "a\r\n\r\nb", 0},
      {"", "x", true, true, "a\r\n\r\nb", "a\r\nb", 0},
      {"b", "", false, true, "a\r\nb\r\n\r\nc", "a\r\n\r\nc", 1},
  };
  TempDir dir;
  const std::string path = dir.Folder() + "f.txt";
  for (const Case& c : cases) {
    const std::string trace = c.search + " -> " + c.replacement + " on " + c.text;
    WriteFile(path, c.text);
    const TextEdits edits = EditsFor(c.search, c.replacement, c.matchCase, c.removeEmptyLines);
    const Streamed streamed = Stream(path, edits);
    const bool refused = streamed.failure == "too long";
    const std::string& out = streamed.out;
    const EditedText& result = streamed.result;
    EXPECT_EQ(refused ? "!" : out, c.result) << trace;
    EXPECT_EQ(refused ? 0 : result.count, c.count) << trace;
  }
}

class FileEdit : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Folder() + "sub/";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  }
  TempDir dir_;
  std::string folder_;
};

// Another program changes the file between its reading and its save: nothing is written, and
// the new content made ahead vanishes with its descriptor.
TEST_F(FileEdit, AFileChangedBeforeItsSaveIsLeftAsItIs) {
  const std::string path = folder_ + "a.txt";
  struct Change {
    const char* what;
    std::function<void()> make;
    std::string left;
  } changes[] = {
      {"appended to", [&] { std::ofstream(path, std::ios::app) << "more"; }, "alt\r\nmore"},
      {"same size, new time",
       [&] {
         WriteFile(path, "ALT\r\n");
         const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         utimensat(AT_FDCWD, path.c_str(), later, 0);
       },
       "ALT\r\n"},
      {"replaced by another file",
       [&] {
         WriteFile(folder_ + "x", "alt\r\n");
         rename((folder_ + "x").c_str(), path.c_str());
       },
       "alt\r\n"},
      {"deleted", [&] { unlink(path.c_str()); }, "<missing>"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    WriteFile(path, "alt\r\n");
    const std::size_t descriptors = OpenDescriptors();
    {
      const StartFolder start(dir_.Folder());
      PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
      ASSERT_FALSE(edit.failure);
      change.make();
      EXPECT_THROW(SaveEdit(start, edit), EFChangedError);
    }
    EXPECT_EQ(ReadFile(path), change.left);
    EXPECT_EQ(List(folder_).size(), change.left == "<missing>" ? 0u : 1u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// What the save keeps of the file: its mode, a link, and all its names (a file with two is
// written in place); a name gained after the read is another program's change.
TEST_F(FileEdit, TheSaveKeepsModeLinksAndNames) {
  const std::string path = folder_ + "f.txt";
  for (const mode_t mode : {0600, 0644, 0755, 02755, 04755}) {
    SCOPED_TRACE(mode);
    WriteFile(path, "alt");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const StartFolder start(dir_.Folder());
    PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
    SaveEdit(start, edit);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(path), "neu");
  }

  ASSERT_EQ(symlink("f.txt", (folder_ + "link.txt").c_str()), 0);
  const StartFolder start(dir_.Folder());
  PreparedEdit viaLink = Prepare(start, folder_ + "link.txt", Edits("neu", "link"));
  SaveEdit(start, viaLink);
  struct stat st;
  ASSERT_EQ(lstat((folder_ + "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(path), "link");

  PreparedEdit edit = Prepare(start, path, Edits("link", "both"));
  ASSERT_FALSE(edit.content->InPlace());  // one name when it was read: into a new file
  ASSERT_EQ(link(path.c_str(), (folder_ + "second.txt").c_str()), 0);
  EXPECT_THROW(SaveEdit(start, edit), EFChangedError);
  EXPECT_EQ(ReadFile(path), "link");

  PreparedEdit again = Prepare(start, path, Edits("link", "both"));
  ASSERT_TRUE(again.content->InPlace());
  SaveEdit(start, again);
  EXPECT_EQ(ReadFile(path), "both");
  EXPECT_EQ(ReadFile(folder_ + "second.txt"), "both");
  EXPECT_EQ(List(folder_), (std::set<std::string>{"f.txt", "link.txt", "second.txt"}));
}

// Where the folder takes no new file, the text is written in place, whole, with the copy of the
// old bytes gone afterwards.
TEST_F(FileEdit, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const std::string path = folder_ + "f.txt";
  WriteFile(path, "alt alt\n");
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  const StartFolder start(dir_.Folder());
  PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
  EXPECT_TRUE(edit.content->InPlace());
  EXPECT_FALSE(SaveEdit(start, edit).valid());
  chmod(folder_.c_str(), 0755);
  EXPECT_EQ(ReadFile(path), "neu neu\r\n");
  EXPECT_EQ(List(folder_), std::set<std::string>{"f.txt"});
}

// The file-size limit stops the write of the new content; the save then fails with the old bytes
// kept and nothing left behind, and the replacements of the whole text are counted, as where the
// buffer was edited whole before its save failed. Small and big contents (a writer thread of
// their own) alike. In a child process: the limit must not reach the test runner.
TEST_F(FileEdit, AWriteBeyondTheFileSizeLimitKeepsTheOldBytes) {
  struct Case {
    const char* name;
    std::size_t oldSize;
    rlim_t limit;
  } cases[] = {{"small", 3000, 4096}, {"big", 9 << 20, 12 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "limited.txt";
    const std::string old(c.oldSize, 'a');
    WriteFile(path, old);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      const StartFolder start(dir_.Folder());
      PreparedEdit edit = Prepare(start, path, Edits("a", "bb"));
      if (edit.failure || edit.text.count != static_cast<std::int64_t>(c.oldSize)) _exit(4);
      try {
        SaveEdit(start, edit);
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
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: saved anyway, 2: other error, 3: no limit, 4: not all counted";
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_EQ(List(folder_), std::set<std::string>{"limited.txt"});
  }
}

// A real full file system (a small tmpfs in a user and mount namespace of a child process).
// Exit codes: 0 as expected, 77 no namespaces.
int StreamOntoAFullDisk(const std::string& mountPoint) {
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
      mount("none", mountPoint.c_str(), "tmpfs", 0, "size=24m") != 0) {
    return 77;
  }
  const std::string path = mountPoint + "/f.txt";
  const std::string old(9 << 20, 'a');
  WriteFile(path, old);
  // Room for half of the new text only.
  struct statvfs fs;
  if (statvfs(mountPoint.c_str(), &fs) != 0) return 11;
  const auto free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (free < (10u << 20)) return 12;
  WriteFile(mountPoint + "/filler", std::string(free - (9u << 20), 'f'));
  const auto before = List(mountPoint);
  const StartFolder start(mountPoint + "/");
  PreparedEdit edit = Prepare(start, path, Edits("a", "bb"));
  if (edit.failure) return 13;
  try {
    SaveEdit(start, edit);
    return 1;
  } catch (const EWriteError&) {
  } catch (...) {
    return 2;
  }
  if (ReadFile(path) != old) return 3;
  if (List(mountPoint) != before) return 4;
  return 0;
}

TEST_F(FileEdit, AFullDiskKeepsTheOldBytesAndLeavesNothing) {
  const std::string mountPoint = folder_ + "full";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const pid_t pid = fork();
  if (pid == 0) _exit(StreamOntoAFullDisk(mountPoint));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: saved anyway, 2: other error, 3: old bytes lost, 4: files left, 1x: set-up";
}

// Killed with SIGKILL at any moment while a big file is streamed and saved: the file holds its
// old bytes or its new ones, and no other name is left.
TEST_F(FileEdit, KilledAtAnyMomentLosesNothing) {
  const std::string path = folder_ + "big.txt";
  const std::string oldText(9 << 20, 'o');
  const std::string newText(9 << 20, 'n');
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    WriteFile(path, oldText);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const StartFolder start(dir_.Folder());
      if (::write(ready[1], "s", 1) != 1) _exit(2);
      PreparedEdit edit = Prepare(start, path, Edits("o", "n"));
      SaveEdit(start, edit);
      _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 2));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const std::string now = ReadFile(path);
    ASSERT_TRUE(now == oldText || now == newText) << "mixed bytes";
    EXPECT_EQ(List(folder_), std::set<std::string>{"big.txt"});
  }
}

// ---------------------------------------------------------------------------------------------
// The worker

class Ahead : public FileEdit {
 protected:
  std::vector<std::string> MakeFiles(int n, const std::string& content) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      paths.push_back(folder_ + "f" + std::to_string(100 + i) + ".txt");
      WriteFile(paths.back(), content);
    }
    return paths;
  }
};

// The batch stops at a failing file; what the worker did for the files after it (they are read
// and written ahead into unnamed files) leaves them untouched, their access times included, and
// leaves no file and no descriptor behind.
TEST_F(Ahead, FilesAfterAFailureAreUntouched) {
  const std::vector<std::string> paths = MakeFiles(12, "alt\n");
  for (const int failing : {0, 3}) {
    SCOPED_TRACE(failing);
    // Access times older than the contents, so that a read would set them.
    for (const std::string& path : paths) {
      const timespec times[2] = {{1'000'000'000, 0}, {2'000'000'000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    unlink(paths[failing].c_str());
    std::vector<std::string> before;
    for (const std::string& path : paths) before.push_back(Fingerprint(path));
    const std::size_t descriptors = OpenDescriptors();
    {
      const StartFolder start(dir_.Folder());
      EditAhead ahead(start, *Edits("alt", "neu"), 0);
      std::size_t handed = 0;
      for (std::size_t done = 0; done < paths.size(); ++done) {
        for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
        PreparedEdit edit = ahead.Take();
        if (done == static_cast<std::size_t>(failing)) {
          EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
          // Give the worker the time to go ahead as far as it may.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          break;
        }
        ahead.Saved(SaveEdit(start, edit));
      }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (static_cast<int>(i) < failing) {
        EXPECT_EQ(ReadFile(paths[i]), "neu\r\n");
      } else {
        EXPECT_EQ(Fingerprint(paths[i]), before[i]) << paths[i];
      }
    }
    EXPECT_EQ(List(folder_).size(), paths.size() - 1);
    EXPECT_EQ(OpenDescriptorsSettling(descriptors), descriptors);
    for (const std::string& path : paths) WriteFile(path, "alt\n");
  }
}

// The file in hand before is saved in place (a second name of it) just after the next one was
// opened and before the worker asks whether it may read: nothing is in hand any more, and the
// next file is read as it is now, never refused as changed while it was read.
TEST_F(Ahead, AFileSavedJustAfterItsOpeningIsReadAsItIsNow) {
  const std::string path = folder_ + "a.txt";
  WriteFile(path, "alt\n");
  const StartFolder start(dir_.Folder());
  const auto savedMeanwhile = [&](const struct stat&) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(::write(fd, "alt alt\n", 8), 8);
    ::close(fd);
    return true;
  };
  const PreparedEdit edit =
      PrepareEdit(start, path, Edits("alt", "neu"), 100, false, savedMeanwhile);
  EXPECT_FALSE(edit.failure);
  EXPECT_EQ(edit.text.head, "neu neu\r\n");
  EXPECT_EQ(edit.text.count, 2);
}

// The same file under two listed names (a link and its target, two hard links): the second is
// read only once the first is saved, as one after the other, never from the old content.
TEST_F(Ahead, TheSameFileUnderTwoNamesIsEditedTwice) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    const std::string target = folder_ + "t" + std::to_string(i) + ".txt";
    const std::string other = folder_ + "u" + std::to_string(i) + ".txt";
    WriteFile(target, "alt\n");
    ASSERT_EQ(i % 2 ? symlink(target.c_str(), other.c_str()) : link(target.c_str(), other.c_str()),
              0);
    paths.push_back(target);
    paths.push_back(other);
  }
  const StartFolder start(dir_.Folder());
  EditAhead ahead(start, *Edits("alt", "alt+"), 0);
  std::size_t handed = 0;
  std::int64_t count = 0;
  for (std::size_t done = 0; done < paths.size(); ++done) {
    for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
    PreparedEdit edit = ahead.Take();
    UniqueFd replaced;
    ASSERT_NO_THROW(replaced = SaveEdit(start, edit)) << paths[done];
    count += edit.text.count;
    ahead.Saved(std::move(replaced));
  }
  EXPECT_EQ(count, static_cast<std::int64_t>(paths.size()));
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), "alt++\r\n") << path;
}

// Closing a replaced file can take long (freeing a big file's blocks waits for the disk where
// they are discarded at once). However far the closing falls behind, the batch holds few old
// files open: each keeps a descriptor and its old content on the disk. A socket whose peer
// reads nothing, closed with a linger time, is a close that takes seconds.
TEST_F(Ahead, ReplacedFilesStayFewWhileClosingLags) {
  const std::vector<std::string> paths = MakeFiles(100, "alt\n");
  const StartFolder start(dir_.Folder());
  const std::size_t descriptors = OpenDescriptors();
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd slow(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(connect(slow.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
              errno == EINPROGRESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string block(1 << 16, 'x');
  while (::write(slow.get(), block.data(), block.size()) > 0) {
  }
  const linger lingering{1, 5};
  ASSERT_EQ(setsockopt(slow.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering), 0);
  {
    // Another batch's replaced file, slow to close.
    EditAhead other(start, *Edits("x", "y"), 0);
    other.Saved(std::move(slow));
  }

  std::size_t most = 0;
  {
    EditAhead ahead(start, *Edits("alt", "neu"), 0);
    std::size_t handed = 0;
    for (std::size_t done = 0; done < paths.size(); ++done) {
      for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
      PreparedEdit edit = ahead.Take();
      ahead.Saved(SaveEdit(start, edit));
      most = std::max(most, OpenDescriptors());
    }
  }
  // Besides the files waiting to be closed: two for each file prepared ahead, one for each sync.
  EXPECT_LT(most,
            descriptors + Closer::kMostFiles + 2 * (EditAhead::kAhead + 1) + Syncer::kThreads + 8);
  listener.Reset();  // the waiting connection is reset: its close ends
  EXPECT_EQ(OpenDescriptorsSettling(descriptors), descriptors);
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), "neu\r\n") << path;
}

// SIGTERM, SIGINT and SIGHUP while the worker reads ahead: the program ends between two files,
// every file whole, nothing left. Files with a second name are written in place, where a save
// cut short would show; the others go through unnamed new files.
TEST_F(Ahead, TerminationSignalsWaitForTheFileInHand) {
  const std::string oldText(4 << 20, 'o');
  constexpr int kFiles = 6;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::vector<std::string> paths = MakeFiles(kFiles, oldText);
    for (int i = 0; i < kFiles; i += 2) {
      unlink((paths[i] + "-link").c_str());
      ASSERT_EQ(link(paths[i].c_str(), (paths[i] + "-link").c_str()), 0);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const StartFolder start(dir_.Folder());
      EditAhead ahead(start, *Edits("o", "n"), 0);
      for (const std::string& path : paths) ahead.Add(path);
      for (int i = 0; i < kFiles; ++i) {
        PreparedEdit edit = ahead.Take();
        if (i == 1 && ::write(ready[1], "s", 1) != 1) _exit(2);
        ahead.Saved(SaveEdit(start, edit));
      }
      _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    for (const std::string& path : paths) {
      const std::string now = ReadFile(path);
      ASSERT_TRUE(now == oldText || now == std::string(oldText.size(), 'n')) << path << " mixed";
    }
    EXPECT_EQ(List(folder_).size(), kFiles + kFiles / 2);
  }
}

}  // namespace
}  // namespace tramsel
