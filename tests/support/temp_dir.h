#pragma once
// A fresh folder below $TMPDIR for one test, removed at the end with everything in it, however
// deep and whatever permissions a test left on it.
#include <string>
#include <string_view>

namespace tramsel::test_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tramsel-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The folder's path, without a trailing '/'.
  const std::string& Path() const { return path_; }
  // The folder's path with its trailing '/'.
  std::string Folder() const { return path_ + "/"; }
  // The path of name inside the folder.
  std::string operator/(std::string_view name) const { return Folder().append(name); }

 private:
  std::string path_;
};

// A fresh folder below $TMPDIR that nothing removes: for a child process that ends before any
// cleanup could run.
std::string MakeTempFolder(std::string_view prefix = "tramsel-test");

}  // namespace tramsel::test_support
