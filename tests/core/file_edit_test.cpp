// A file streamed through the batch's edits into its new content: the text, count and failures
// of the slow models of loading, dropping empty lines and replacing, and the same care for the
// file on every way out.
#include "core/file_edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/replace.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/descriptors.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/replace_models.h"
#include "support/temp_dir.h"
#include "support/text_model.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::List;
using test_support::OpenDescriptors;
using test_support::Prepare;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// What the models make of a file's bytes: load, drop empty lines, replace. The refusal's name
// where they refuse.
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

Expected ThroughTheModels(const std::string& bytes, const TextEdits& e) {
  Expected x;
  x.loaded = model::Normalised(bytes);
  const std::string text = e.removeEmptyLines ? model::WithoutEmptyLines(x.loaded) : x.loaded;
  const auto run = model::Limited(text, e.search, e.replacement, e.matchCase, e.rescanning,
                                  kTextCapacity, ReplacementBound(text.size()));
  if (!run) {
    ADD_FAILURE() << "the model gave up";
    return x;
  }
  x.failure = run->refusal.substr(0, run->refusal.find(':'));
  x.text = run->text;
  x.count = run->count;
  return x;
}

class FileEditTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Folder() + "sub/";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  }
  TempDir dir_;
  std::string folder_;
};

// What streaming the file at path through the edits gives.
struct Streamed {
  std::string out, failure;
  EditedText result;
};

Streamed Stream(const std::string& path, const TextEdits& e, std::size_t headBytes = 0,
                std::size_t piece = kReadPiece, std::atomic<bool>* uncached = nullptr) {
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
    StreamEdits(
        fd, st, e, sink, path, s.result,
        {.headBytes = headBytes, .keepLoadedHead = true, .piece = piece, .uncached = uncached});
  });
  ::close(fd);
  return s;
}

TEST_F(FileEditTest, StreamingGivesWhatTheModelsGiveInEveryPieceSize) {
  const std::string path = folder_ + "f.txt";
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
    const Expected expected = ThroughTheModels(content, e);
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

// Which of the file's pages the page cache holds.
std::vector<bool> CachedPages(const std::string& path) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size == 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return {};
  std::vector<unsigned char> in((size + page - 1) / page);
  const bool known = mincore(map, size, in.data()) == 0;
  munmap(map, size);
  std::vector<bool> cached;
  for (const unsigned char c : in) cached.push_back(known && (c & 1));
  return cached;
}

// The first read asks the page cache alone: where it holds only some of the first piece, or none,
// the text is still read whole, exactly as a plain read gives it, and a first page that was not
// cached is reported (the reader ahead starts on it).
TEST_F(FileEditTest, AFirstReadFromTheCacheAloneReadsOnWhereTheCacheEnds) {
  const std::string path = folder_ + "pages.txt";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::string content;
  for (int line = 0; content.size() < 5 * page + 123; ++line)
    content += "line " + std::to_string(line) + (line % 3 ? " alt\r\n" : " ALT alt\n");
  WriteFile(path, content);
  const TextEdits e = *Edits("alt", "neu", false, false);
  const Streamed plain = Stream(path, e);
  ASSERT_EQ(plain.failure, "");
  struct Case {
    const char* name;
    std::vector<std::size_t> pagesRead;  // after the cache was emptied of the file
  };
  const Case cases[] = {{"whole file cached", {0, 1, 2, 3, 4, 5}},
                        {"nothing cached", {}},
                        {"first page cached", {0}},
                        {"first page missing", {1, 2, 3, 4, 5}},
                        {"a gap in the first piece", {0, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(fsync(fd.get()), 0);
      posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
      // Only the pages asked for: no read ahead of them.
      posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
      char byte;
      for (const std::size_t at : c.pagesRead)
        ASSERT_EQ(pread(fd.get(), &byte, 1, static_cast<off_t>(at * page)), 1);
    }
    const std::vector<bool> cached = CachedPages(path);
    std::atomic<bool> uncached{false};
    const Streamed streamed = Stream(path, e, 0, 3 * page, &uncached);
    EXPECT_EQ(streamed.failure, "");
    EXPECT_TRUE(streamed.result.loaded);
    EXPECT_EQ(streamed.out, plain.out);
    EXPECT_EQ(streamed.result.count, plain.result.count);
    // Where this file system could not keep the pages out (tmpfs holds them), the first page is
    // cached whatever the case; a file system that cannot be asked for the cache alone counts as
    // one that was not.
    if (!cached.empty() && !cached[0]) {
      EXPECT_TRUE(uncached) << "an uncached first page unseen";
    }
  }
}

// Only the empty lines go, as deleting each in turn takes them, also where a break is cut
// between two pieces; blanks are no empty line.
TEST_F(FileEditTest, StreamingDropsTheEmptyLinesAsDeletingEachInTurn) {
  const std::string path = folder_ + "f.txt";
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
    ASSERT_EQ(dropped(bytes, piece), model::WithoutEmptyLines(model::Normalised(bytes)))
        << testing::PrintToString(bytes) << " " << piece;
  }
}

// What the user types, through the batch's rule, on one file's text: the folding of "any case"
// and the choice of the loop, seen in the text that comes out.
TEST_F(FileEditTest, EditsForTheBatchRuleOnTypedInputs) {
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
  const std::string path = folder_ + "f.txt";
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

// Another program changes the file between its reading and its save: nothing is written, and
// the new content made ahead vanishes with its descriptor.
TEST_F(FileEditTest, AFileChangedBeforeItsSaveIsLeftAsItIs) {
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
TEST_F(FileEditTest, TheSaveKeepsModeLinksAndNames) {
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
TEST_F(FileEditTest, AFolderThatTakesNoNewFileIsWrittenInPlace) {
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
TEST_F(FileEditTest, AWriteBeyondTheFileSizeLimitKeepsTheOldBytes) {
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
    const int code = test_support::ExitCodeInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      const StartFolder start(dir_.Folder());
      PreparedEdit edit = Prepare(start, path, Edits("a", "bb"));
      if (edit.failure || edit.text.count != static_cast<std::int64_t>(c.oldSize)) return 4;
      return test_support::FailsWith<EWriteError>([&] { SaveEdit(start, edit); });
    });
    ASSERT_NE(code, -1);
    EXPECT_EQ(code, 0) << "1: saved anyway, 2: other error, 3: no limit, 4: not all counted";
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_EQ(List(folder_), std::set<std::string>{"limited.txt"});
  }
}

// A real full file system: room for half of the new text only. Exit codes: 0 as expected.
int StreamOntoAFullDisk(const std::string& mountPoint) {
  const std::string path = mountPoint + "/f.txt";
  WriteFile(path, std::string(9 << 20, 'a'));
  if (!test_support::LeaveFree(mountPoint, 9u << 20)) return 12;
  const StartFolder start(mountPoint + "/");
  PreparedEdit edit = Prepare(start, path, Edits("a", "bb"));
  if (edit.failure) return 13;
  return test_support::FailedSaveLeavesAll<EWriteError>(mountPoint, path,
                                                        [&] { SaveEdit(start, edit); });
}

TEST_F(FileEditTest, AFullDiskKeepsTheOldBytesAndLeavesNothing) {
  const std::string mountPoint = folder_ + "full";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const int code = test_support::OnSmallTmpfs(mountPoint, "24m",
                                              [&] { return StreamOntoAFullDisk(mountPoint); });
  ASSERT_NE(code, -1);
  if (code == test_support::kNoNamespaces) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(code, 0)
      << "1: saved anyway, 2: other error, 3: old bytes lost, 4: files left, 1x: set-up";
}

// Killed with SIGKILL at any moment while a big file is streamed and saved: the file holds its
// old bytes or its new ones, and no other name is left.
TEST_F(FileEditTest, KilledAtAnyMomentLosesNothing) {
  const std::string path = folder_ + "big.txt";
  const std::string oldText(9 << 20, 'o');
  const std::string newText(9 << 20, 'n');
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    WriteFile(path, oldText);
    const int status = test_support::SignalWhenReady(
        [&](const std::function<void()>& ready) {
          const StartFolder start(dir_.Folder());
          ready();
          PreparedEdit edit = Prepare(start, path, Edits("o", "n"));
          SaveEdit(start, edit);
        },
        std::chrono::milliseconds(round * round * 2), SIGKILL);
    ASSERT_NE(status, -1);
    const std::string now = ReadFile(path);
    ASSERT_TRUE(now == oldText || now == newText) << "mixed bytes";
    EXPECT_EQ(List(folder_), std::set<std::string>{"big.txt"});
  }
}

}  // namespace
}  // namespace tramsel
