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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/fs.h"

namespace copy {

class Prefetcher {
 public:
  // At most `threads`; fewer where the system will not start them. At most `most_waiting`
  // sources wait (the oldest, likely copied by now, make room).
  Prefetcher(unsigned threads, std::size_t most_waiting);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  void add(const std::shared_ptr<const fs::Folder>& folder, const std::string& name);

 private:
  struct Source {
    std::shared_ptr<const fs::Folder> folder;
    std::string name;
  };
  void work();
  void read_ahead();

  const std::size_t most_waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Source> sources_;
  int idle_ = 0;
  unsigned quick_in_a_row_ = 0;  // requests that returned at once, one after another
  unsigned skipped_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace copy
