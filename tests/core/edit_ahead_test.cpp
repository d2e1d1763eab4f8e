// The worker that reads and edits the next listed files ahead of their saves: files after a
// failure stay untouched, the same file under two names is read only once the first is saved,
// replaced files stay few while their closing lags, and termination signals wait for the file in
// hand.
#include "core/edit_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/closer.h"
#include "core/errors.h"
#include "core/file_edit.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/descriptors.h"
#include "support/files.h"
#include "support/fingerprint.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::Fingerprint;
using test_support::List;
using test_support::OpenDescriptors;
using test_support::OpenDescriptorsSettling;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class EditAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Folder() + "sub/";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  }

  std::vector<std::string> MakeFiles(int n, const std::string& content) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      paths.push_back(folder_ + "f" + std::to_string(100 + i) + ".txt");
      WriteFile(paths.back(), content);
    }
    return paths;
  }

  TempDir dir_;
  std::string folder_;
};

// The batch stops at a failing file; what the worker did for the files after it (they are read
// and written ahead into unnamed files) leaves them untouched, their access times included, and
// leaves no file and no descriptor behind.
TEST_F(EditAheadTest, FilesAfterAFailureAreUntouched) {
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

// The files ahead are asked for without being opened for reading where that could block or do
// something: a FIFO among them (no writer ever comes) neither holds up the batch nor its end.
TEST_F(EditAheadTest, AFifoAheadIsLeftAlone) {
  std::vector<std::string> paths = MakeFiles(6, "alt\n");
  const std::string fifo = folder_ + "f103.txt";
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto finished = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  {
    const StartFolder start(dir_.Folder());
    EditAhead ahead(start, *Edits("alt", "neu"), 0);
    for (const std::string& path : paths) ahead.Add(path);
    for (std::size_t done = 0; done < 3; ++done) {
      PreparedEdit edit = ahead.Take();
      ahead.Saved(SaveEdit(start, edit));
    }
    PreparedEdit edit = ahead.Take();
    EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
  }
  EXPECT_LT(std::chrono::steady_clock::now(), finished);
  // Nobody holds the FIFO open for reading: a writer that must not wait finds no reader.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) close(writer);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(paths[i]), "neu\r\n");
  for (std::size_t i = 4; i < paths.size(); ++i) EXPECT_EQ(ReadFile(paths[i]), "alt\n");
}

// The file in hand before is saved in place (a second name of it) just after the next one was
// opened and before the worker asks whether it may read: nothing is in hand any more, and the
// next file is read as it is now, never refused as changed while it was read.
TEST_F(EditAheadTest, AFileSavedJustAfterItsOpeningIsReadAsItIsNow) {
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
TEST_F(EditAheadTest, TheSameFileUnderTwoNamesIsEditedTwice) {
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

// The reader ahead and the closing threads give way where the cores are busy; the thread that
// runs the batch, and so the program's window, keeps its priority.
TEST_F(EditAheadTest, TheCallerKeepsItsPriority) {
  const std::vector<std::string> paths = MakeFiles(40, "alt\n");
  const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
  const int before = nice();
  const StartFolder start(dir_.Folder());
  {
    EditAhead ahead(start, *Edits("alt", "neu"), 0);
    for (const std::string& path : paths) ahead.Add(path);
    for (std::size_t done = 0; done < paths.size(); ++done) {
      PreparedEdit edit = ahead.Take();
      ahead.Saved(SaveEdit(start, edit));
    }
  }
  EXPECT_EQ(nice(), before);
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), "neu\r\n") << path;
}

// Closing a replaced file can take long (freeing a big file's blocks waits for the disk where
// they are discarded at once). However far the closing falls behind, the batch holds few old
// files open: each keeps a descriptor and its old content on the disk. A socket whose peer
// reads nothing, closed with a linger time, is a close that takes seconds.
TEST_F(EditAheadTest, ReplacedFilesStayFewWhileClosingLags) {
  const std::vector<std::string> paths = MakeFiles(100, "alt\n");
  const StartFolder start(dir_.Folder());
  // Replaced files of earlier batches may still wait for their closing thread.
  std::size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = OpenDescriptors();
    if (now == descriptors) break;
    descriptors = now;
  }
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
  // Besides the files waiting to be closed: three for each file prepared ahead (the file, its
  // new content, and that one's sync, held until its group is synced).
  EXPECT_LT(most, descriptors + Closer::kMostFiles + 3 * (EditAhead::kAhead + 1) + 16);
  listener.Reset();  // the waiting connection is reset: its close ends
  EXPECT_EQ(OpenDescriptorsSettling(descriptors), descriptors);
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), "neu\r\n") << path;
}

// SIGTERM, SIGINT and SIGHUP while the worker reads ahead: the program ends between two files,
// every file whole, nothing left. Files with a second name are written in place, where a save
// cut short would show; the others go through unnamed new files.
TEST_F(EditAheadTest, TerminationSignalsWaitForTheFileInHand) {
  const std::string oldText(4 << 20, 'o');
  constexpr int kFiles = 6;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::vector<std::string> paths = MakeFiles(kFiles, oldText);
    for (int i = 0; i < kFiles; i += 2) {
      unlink((paths[i] + "-link").c_str());
      ASSERT_EQ(link(paths[i].c_str(), (paths[i] + "-link").c_str()), 0);
    }
    const int status = test_support::SignalWhenReady(
        [&](const std::function<void()>& ready) {
          const StartFolder start(dir_.Folder());
          EditAhead ahead(start, *Edits("o", "n"), 0);
          for (const std::string& path : paths) ahead.Add(path);
          for (int i = 0; i < kFiles; ++i) {
            PreparedEdit edit = ahead.Take();
            if (i == 1) ready();
            ahead.Saved(SaveEdit(start, edit));
          }
        },
        std::chrono::milliseconds(2), signal);
    ASSERT_NE(status, -1);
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
