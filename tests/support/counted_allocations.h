// The allocations this test program makes, counted, so that a test can tell how often a piece
// allocates (a container that copies all it holds on every addition shows as one per call).
// Not counted in a sanitizer's build, whose runtime is the allocator.
#pragma once

#include <cstddef>

namespace test {

bool allocations_counted();
std::size_t allocations_so_far();

// While one is alive, every allocation through `new` fails (std::bad_alloc) on the threads that
// have not called allocating_thread(), as when memory runs out; those that have allocate as
// before. Not in a sanitizer's build.
class NoMemoryForOtherThreads {
 public:
  NoMemoryForOtherThreads();
  ~NoMemoryForOtherThreads();
  NoMemoryForOtherThreads(const NoMemoryForOtherThreads&) = delete;
  NoMemoryForOtherThreads& operator=(const NoMemoryForOtherThreads&) = delete;
  static void allocating_thread();
};

}  // namespace test
