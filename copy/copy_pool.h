// The copy engine: a bounded pool of worker threads that make the copies handed to it, in any
// order and in parallel, while numbering, announcements and table lines stay on the caller's
// thread in walk order. Failures are collected for the caller; nothing here prints.
// Every member function belongs to one thread, the walk's; only the workers run elsewhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/fs.h"

namespace copy {

struct CopyJob {
  std::size_t line;  // the table line that stands for this copy
  std::string source;
  std::string destination;
};

struct CopyOutcome {
  CopyJob job;
  fs::Status status;  // why the copy failed
};

struct CopyWorkers {
  int first;  // started at once
  int most;   // the pool may grow to this many
};

// The default: 4 workers at first (the smaller of 4 and the hardware's threads), growing to the
// smaller of 16 and the hardware's threads once a large file is met.
CopyWorkers default_copy_workers();

class CopyPool {
 public:
  // Starts `workers.first` threads (at least one) and adds more, up to `workers.most`, once a
  // source of 1 MiB or more is met (large files gain from more parallel copies; many small ones
  // into one folder lose, as they contend for that folder). At most `queue_limit` jobs wait (0:
  // a default that keeps the workers fed), so that the walk cannot race ahead of the copies
  // without bound.
  explicit CopyPool(CopyWorkers workers, std::size_t queue_limit = 0);
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Hands a copy to the workers; waits while the queue is full.
  void submit(CopyJob job);
  // The copies that failed since the last call.
  std::vector<CopyOutcome> take_failures();
  // Takes back every copy that no worker has begun; copies under way go on.
  std::vector<CopyJob> cancel_waiting();
  // Waits until every copy handed over has ended, and stops the workers.
  void finish();

 private:
  void publish();
  void work();
  void grow_if_needed();

  // Jobs are handed over in small batches: one lock and one wake-up for many small files.
  std::vector<CopyJob> pending_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable room_ready_;
  std::deque<CopyJob> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  std::atomic<bool> has_failures_{false};
  std::atomic<bool> large_seen_{false};  // a worker met a large source; the walk's thread grows
  std::vector<CopyOutcome> failures_;
  std::size_t queue_limit_;
  std::size_t max_workers_;
  int idle_ = 0;
  bool waiting_for_room_ = false;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace copy
