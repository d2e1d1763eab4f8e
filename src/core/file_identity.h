#pragma once
// What tells that a path still names the file that was read, unchanged since.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tramsel {

// The status change time is part of it: a writer can set the modification time back (touch -r),
// but not the change time, which also moves with a new name, owner or mode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
          std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Whether two statuses are of the same file (one inode, whatever its names).
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file system of the file open as fd may answer a status or a read from caches that
// a change made elsewhere does not reach at once: FUSE (sshfs answers from its own caches, and
// SFTP knows no change time), and the network file systems. There the status alone cannot tell
// that a file is unchanged; its bytes can. Where the file system cannot be asked, it counts.
inline bool CachesMayHideChanges(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x65735546:  // FUSE (sshfs, rclone, s3fs, glusterfs, ...)
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x6B414653:  // AFS (kernel client)
    case 0x5346414F:  // OpenAFS
    case 0x73757245:  // Coda
    case 0x0BD00BD0:  // Lustre
    case 0x20030528:  // OrangeFS
      return true;
    default:
      return false;
  }
}

// The status of the file open as fd asked of the file system itself, past the kernel's cache of
// it (a FUSE or network file system asks its server); false where it cannot be had.
inline bool FreshStatus(int fd, struct stat& st) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0 ||
      (sx.stx_mask & (STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME)) !=
          (STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME)) {
    return false;
  }
  // The kernel's own status is now the fresh one; fstat gives it in the usual form.
  if (fstat(fd, &st) != 0) return false;
  st.st_ino = sx.stx_ino;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_mtim = {sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {sx.stx_ctime.tv_sec, static_cast<long>(sx.stx_ctime.tv_nsec)};
  return true;
}

// A digest of a file's bytes as they were read, in whatever pieces they came: equal digests
// mean the same bytes (up to a 64-bit hash's chance of 2^-64 per block). Blocks of kBlock bytes
// are hashed each and chained, so that where the pieces are cut does not matter.
class ContentDigest {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  void Add(const char* data, std::size_t n) {
    bytes_ += n;
    if (!pending_.empty()) {
      const std::size_t take = std::min(n, kBlock - pending_.size());
      pending_.append(data, take);
      data += take;
      n -= take;
      if (pending_.size() < kBlock) return;
      Chain(pending_);
      pending_.clear();
    }
    for (; n >= kBlock; data += kBlock, n -= kBlock) Chain(std::string_view(data, kBlock));
    pending_.append(data, n);
  }
  bool operator==(const ContentDigest& other) const {
    return bytes_ == other.bytes_ && Value() == other.Value();
  }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  void Chain(std::string_view block) { chain_ = Mix(chain_, Hash(block)); }
  static std::uint64_t Hash(std::string_view block) { return std::hash<std::string_view>{}(block); }
  static std::uint64_t Mix(std::uint64_t chain, std::uint64_t block) {
    const std::uint64_t both[2] = {chain, block};
    return Hash(std::string_view(reinterpret_cast<const char*>(both), sizeof both));
  }
  std::uint64_t Value() const { return pending_.empty() ? chain_ : Mix(chain_, Hash(pending_)); }

  std::uint64_t chain_ = 0;
  std::uint64_t bytes_ = 0;
  std::string pending_;  // the start of a block that is not whole yet
};

}  // namespace tramsel
