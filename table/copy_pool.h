// The copy engine: a bounded pool of worker threads that make the copies handed to it, in any
// order and in parallel, while numbering, announcements and table lines stay on the caller's
// thread in walk order. Failures are collected for the caller; nothing here prints.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CopyJob {
  std::size_t line;  // the table line that stands for this copy
  std::string source;
  std::string destination;
};

struct CopyOutcome {
  CopyJob job;
  std::string reason;  // why the copy failed
};

class CopyPool {
 public:
  // `workers` threads (at least one); the queue holds at most `queue_limit` waiting jobs
  // (0: four per worker), so that the walk cannot race ahead of the copies without bound.
  explicit CopyPool(int workers, std::size_t queue_limit = 0);
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Hands a copy to the workers; waits while the queue is full.
  void submit(CopyJob job);
  // The copies that failed since the last call.
  std::vector<CopyOutcome> take_failures();
  // Waits until every copy handed over has ended, and stops the workers.
  void finish();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable room_ready_;
  std::deque<CopyJob> queue_;
  std::vector<CopyOutcome> failures_;
  std::size_t queue_limit_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

// The default number of copy workers: the smaller of 8 and the hardware's threads.
int default_copy_workers();
