// Opening a listed file for its load and for its save: the load opens without a lock and takes
// the lock apart, the save opens only the very file that was loaded, and only where no other
// program holds its lock; what the user sees is the error that names the file.
#include "core/listed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "support/child.h"
#include "support/files.h"
#include "support/lock_in_other_process.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::LockInOtherProcess;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

FileIdentity Loaded(const StartFolder& start, const std::string& path) {
  return IdentityOf(OpenForReading(start, path).st);
}

// The save's open succeeds for the file as loaded and for nothing else; it writes nothing.
TEST(ListedFileTest, TheSaveOpensOnlyTheFileAsItWasLoaded) {
  TempDir dir;
  const std::string path = dir / "a.txt";
  struct Case {
    const char* what;
    std::function<void()> change;  // between the load and the save
    int expected;                  // 0: opens, 1: EFChangedError, 2: EFCreateError
  } cases[] = {
      {"unchanged", [] {}, 0},
      {"written meanwhile, same size", [&] { WriteFile(path, "ALT\n"); }, 1},
      {"replaced by another file",
       [&] {
         WriteFile(dir / "b.txt", "alt\n");
         ASSERT_EQ(rename((dir / "b.txt").c_str(), path.c_str()), 0);
       },
       1},
      {"deleted", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, "alt\n");
    const StartFolder start(dir.Folder());
    const FileIdentity loaded = Loaded(start, path);
    c.change();
    int got = 0;
    try {
      const OpenedFile opened = OpenForSave(start, path, loaded);
      EXPECT_EQ(IdentityOf(opened.st), loaded);
      EXPECT_NE(fcntl(opened.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    } catch (const EFChangedError&) {
      got = 1;
    } catch (const EFCreateError&) {
      got = 2;
    }
    EXPECT_EQ(got, c.expected);
    if (c.expected != 1) {
      EXPECT_EQ(ReadFile(path), "alt\n");
    }
  }
}

// Another program's lock: the load's open still reads (a preview may show the file), its lock
// is refused with the load's error, and the save is refused with the save's.
TEST(ListedFileTest, AFileLockedByAnotherProgramIsNeitherLoadedNorSaved) {
  TempDir dir;
  const std::string path = dir / "a.txt";
  WriteFile(path, "alt\n");
  const StartFolder start(dir.Folder());
  const FileIdentity loaded = Loaded(start, path);
  const LockInOtherProcess lock(path);
  ASSERT_TRUE(lock.Locked());
  const OpenedFile reading = OpenForReading(start, path);
  EXPECT_THROW(LockForLoad(reading, path), EFOpenError);
  EXPECT_THROW(OpenForSave(start, path, loaded), EFCreateError);
  EXPECT_EQ(ReadFile(path), "alt\n");
}

}  // namespace
}  // namespace tramsel
