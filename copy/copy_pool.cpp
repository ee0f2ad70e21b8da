#include "copy/copy_pool.h"

#include <algorithm>

namespace copy {
namespace {

constexpr std::size_t batch_size = 32;
constexpr std::uint64_t large_file = 1u << 20;

}  // namespace

CopyPool::CopyPool(CopyWorkers workers, std::size_t queue_limit) {
  const std::size_t first = static_cast<std::size_t>(std::max(1, workers.first));
  max_workers_ = std::max(first, static_cast<std::size_t>(std::max(0, workers.most)));
  queue_limit_ = std::max(queue_limit > 0 ? queue_limit : 64 * max_workers_, batch_size);
  pending_.reserve(batch_size);
  for (std::size_t i = 0; i < first; ++i) workers_.emplace_back(&CopyPool::work, this);
}

CopyPool::~CopyPool() {
  finish();
}

// Large files gain from more workers; many small ones into one folder contend for it.
void CopyPool::grow_if_needed() {
  if (!large_seen_.load(std::memory_order_relaxed) || workers_.size() >= max_workers_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t wanted = std::min(max_workers_, workers_.size() + queue_.size());
  while (workers_.size() < wanted) workers_.emplace_back(&CopyPool::work, this);
}

void CopyPool::submit(CopyJob job) {
  pending_.push_back(std::move(job));
  grow_if_needed();
  // Hand over a full batch, or at once when the workers are running dry.
  if (pending_.size() >= batch_size || queued_.load(std::memory_order_relaxed) < workers_.size())
    publish();
}

void CopyPool::publish() {
  if (pending_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_for_room_ = true;
  room_ready_.wait(lock, [this] { return queue_.size() + pending_.size() <= queue_limit_; });
  waiting_for_room_ = false;
  for (CopyJob& job : pending_) queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  const bool wake_all = idle_ > 1 && pending_.size() > 1;
  const bool wake_one = idle_ > 0;
  pending_.clear();
  lock.unlock();
  if (wake_all)
    job_ready_.notify_all();
  else if (wake_one)
    job_ready_.notify_one();
}

std::vector<CopyOutcome> CopyPool::take_failures() {
  std::vector<CopyOutcome> taken;
  if (!has_failures_.load(std::memory_order_acquire)) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(failures_);
  has_failures_.store(false, std::memory_order_relaxed);
  return taken;
}

std::vector<CopyJob> CopyPool::cancel_waiting() {
  std::vector<CopyJob> cancelled;
  cancelled.swap(pending_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (CopyJob& job : queue_) cancelled.push_back(std::move(job));
  queue_.clear();
  queued_.store(0, std::memory_order_relaxed);
  return cancelled;
}

void CopyPool::finish() {
  publish();
  {
    // While copies remain, a large file met among them still adds workers.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty() && workers_.size() < max_workers_) {
      room_ready_.wait(
          lock, [this] { return queue_.empty() || large_seen_.load(std::memory_order_relaxed); });
      if (queue_.empty()) break;
      lock.unlock();
      grow_if_needed();
      lock.lock();
    }
    closing_ = true;
  }
  job_ready_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
}

void CopyPool::work() {
  std::vector<CopyJob> jobs;
  std::vector<CopyOutcome> failed;
  bool large = false;  // the last copy was of a large file: take one job at a time
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!failed.empty()) {
        for (CopyOutcome& outcome : failed) failures_.push_back(std::move(outcome));
        has_failures_.store(true, std::memory_order_release);
        failed.clear();
      }
      ++idle_;
      job_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // closing, and nothing left to copy
      // After small copies, a share of what waits, so that small files cost few locks; after a
      // large one, one at a time, so that large files spread over every worker.
      const std::size_t take =
          large ? 1
                : std::clamp<std::size_t>(queue_.size() / (2 * workers_.size()), 1, batch_size / 4);
      for (std::size_t i = 0; i < take; ++i) {
        jobs.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      queued_.store(queue_.size(), std::memory_order_relaxed);
      // The walk's thread may wait for room, or (in finish) for the queue to empty.
      room_ready_.notify_one();
    }
    for (CopyJob& job : jobs) {
      // Told before the bytes are copied, so that the walk's thread can grow the pool while
      // this copy runs.
      struct Seen {
        std::atomic<bool>& large_seen;
        bool large;
      } seen{large_seen_, false};
      const auto on_size = [](std::uint64_t size, void* user) {
        auto& seen = *static_cast<Seen*>(user);
        seen.large = size >= large_file;
        if (seen.large) seen.large_seen.store(true, std::memory_order_relaxed);
      };
      fs::Status status =
          fs::copy_file(job.source.c_str(), job.destination.c_str(), on_size, &seen);
      large = seen.large;
      if (!status.ok()) failed.push_back({std::move(job), std::move(status)});
    }
    jobs.clear();
  }
}

CopyWorkers default_copy_workers() {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return {static_cast<int>(std::min(hardware, 4u)), static_cast<int>(std::min(hardware, 16u))};
}

}  // namespace copy
