#pragma once
// Everything of a file that must stay as it was where it is not written, read without touching
// its access time: inode, mode, size, modification and access time, the first bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace tramsel::test_support {

inline std::string Fingerprint(const std::string& path) {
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

}  // namespace tramsel::test_support
