#pragma once
// The open descriptors of this process: an unnamed new file lives exactly as long as its
// descriptor, and a thread that leaks one shows here.
#include <chrono>
#include <cstddef>
#include <thread>

#include "support/files.h"

namespace tramsel::test_support {

inline std::size_t OpenDescriptors() { return List("/proc/self/fd").size(); }

// The same once work of other threads has settled to expected (a replaced file is closed by a
// thread of its own soon after); what it is after a few seconds otherwise.
inline std::size_t OpenDescriptorsSettling(std::size_t expected) {
  for (int i = 0; i < 500 && OpenDescriptors() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return OpenDescriptors();
}

}  // namespace tramsel::test_support
