// Reading ahead of the copies: the sources of the coming copies are handed here as the walk
// takes them, and a few threads of their own ask the system to read them (fs::prefetch), so
// that a cold disk has many reads in flight while the copy workers, as many as suit the
// writes, find the bytes in the cache. On a disk that seeks, one thread reads them one after
// another in walk order. Where the sources are in the cache already, reading ahead only costs:
// while every request returns at once, only one source in sixteen is asked for, until one
// takes long again. Everything but the constructor belongs to the walk's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace copy {

class Prefetcher {
 public:
  explicit Prefetcher(unsigned threads);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  void add(const std::string& source);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> sources_;
  int idle_ = 0;
  unsigned quick_in_a_row_ = 0;  // requests that returned at once, one after another
  unsigned skipped_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The threads for reading ahead from the volume `device`: none where the platform cannot, one
// on a disk that seeks, many elsewhere. `sysfs` is where the kernel's device tree is mounted.
unsigned prefetch_threads(std::uint64_t device, const std::string& sysfs = "/sys");

}  // namespace copy
