#pragma once
// The bounds of the walk's read-ahead. CollectFiles uses the defaults; tests and benchmarks
// choose others to reach the rare paths (no workers, folders too big to hold, few handles).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tramsel {

struct WalkLimits {
  // Threads that read folders ahead of the one being listed. With 0 the calling thread reads
  // every folder itself when it gets there.
  unsigned threads = 8;
  // The workers start once the walk has run this long: a walk of folders that are in memory
  // and that ends sooner gains nothing from them, a walk that waits for the disk gets there
  // within its first few folders.
  std::chrono::microseconds workersAfter{5000};
  // Folders read ahead and not yet listed, and the bytes of names held for them. A worker stops
  // taking folders at either bound and starts again when the listing has used half of both.
  std::size_t folders = 256;
  std::size_t bytes = std::size_t{4} << 20;
  // A worker leaves the rest of a folder whose names pass this to the calling thread, which
  // lists it as it reads.
  std::size_t folderBytes = std::size_t{256} << 10;
  // Folder handles kept open for opening subfolders; beyond it the least recently used are
  // closed and opened again from their parents when needed. 0: a quarter of RLIMIT_NOFILE,
  // at least 8 and at most 512.
  std::size_t handles = 0;
};

// CollectFiles (walk.h) with other bounds; the list is the same.
void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile, const WalkLimits& limits);

}  // namespace tramsel
