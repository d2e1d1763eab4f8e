#pragma once
// A real full file system without privilege: a small tmpfs, mounted in a user and mount namespace
// of a child process of its own.
#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace tramsel::test_support
