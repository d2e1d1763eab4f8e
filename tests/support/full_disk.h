#pragma once
// A real full file system without privilege: a small tmpfs, mounted in a user and mount namespace
// of a child process of its own.
#include <cstdint>
#include <functional>
#include <string>

#include "support/child.h"
#include "support/files.h"

namespace tramsel::test_support {

// The code that OnSmallTmpfs gives where this machine allows no such namespace.
inline constexpr int kNoNamespaces = 77;

// Mounts a tmpfs of size (as mount takes it: "256k", "24m") on the existing folder mountPoint in
// a child process, runs body there and returns its result, kNoNamespaces where the mount cannot
// be made, or -1 where the child did not end by itself.
int OnSmallTmpfs(const std::string& mountPoint, const std::string& size,
                 const std::function<int()>& body);

// Fills the file system of folder with a file named filler until free bytes are left. False where
// fewer are free already.
bool LeaveFree(const std::string& folder, std::uint64_t free);

// Runs save, which must fail on the full file system, in folder: 0 where it threw one of
// Expected and left the file at path with its old bytes and folder with the names it had; 1
// where it saved, 2 another error, 3 old bytes lost, 4 files left or gone.
template <class... Expected>
int FailedSaveLeavesAll(const std::string& folder, const std::string& path,
                        const std::function<void()>& save) {
  const std::string old = ReadFile(path);
  const auto before = List(folder);
  if (const int code = FailsWith<Expected...>(save); code != 0) return code;
  if (ReadFile(path) != old) return 3;
  if (List(folder) != before) return 4;
  return 0;
}

}  // namespace tramsel::test_support
