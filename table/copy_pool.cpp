#include "table/copy_pool.h"

#include <algorithm>

#include "fs/fs.h"

CopyPool::CopyPool(int workers, std::size_t queue_limit) {
  const int count = std::max(1, workers);
  queue_limit_ = queue_limit > 0 ? queue_limit : 4 * static_cast<std::size_t>(count);
  workers_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) workers_.emplace_back(&CopyPool::work, this);
}

CopyPool::~CopyPool() {
  finish();
}

void CopyPool::submit(CopyJob job) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_ready_.wait(lock, [this] { return queue_.size() < queue_limit_; });
  queue_.push_back(std::move(job));
  job_ready_.notify_one();
}

std::vector<CopyOutcome> CopyPool::take_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CopyOutcome> taken;
  taken.swap(failures_);
  return taken;
}

void CopyPool::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  job_ready_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
}

void CopyPool::work() {
  for (;;) {
    CopyJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      job_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left to copy
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    room_ready_.notify_one();
    fs::Status status = fs::copy_file(job.source.c_str(), job.destination.c_str());
    if (status.ok) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back({std::move(job), std::move(status.reason)});
  }
}

int default_copy_workers() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware, 1u, 8u));
}
