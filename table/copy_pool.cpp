#include "table/copy_pool.h"

#include <algorithm>
#include <chrono>

#include "fs/fs.h"

namespace {

constexpr std::size_t batch_size = 32;

}  // namespace

CopyPool::CopyPool(int workers, int max_workers, std::size_t queue_limit) {
  const std::size_t first = static_cast<std::size_t>(std::max(1, workers));
  max_workers_ = std::max(first, static_cast<std::size_t>(std::max(0, max_workers)));
  queue_limit_ = std::max(queue_limit > 0 ? queue_limit : 64 * max_workers_, batch_size);
  pending_.reserve(batch_size);
  workers_.reserve(max_workers_);
  worker_count_ = first;
  for (std::size_t i = 0; i < first; ++i) workers_.emplace_back(&CopyPool::work, this);
}

CopyPool::~CopyPool() {
  finish();
}

// Large files gain from more workers; many small ones into one folder contend for it.
void CopyPool::on_size(std::uint64_t size, void* user) {
  auto& pool = *static_cast<CopyPool*>(user);
  if (size >= (1u << 20) && pool.worker_count_ < pool.max_workers_) pool.add_workers();
}

void CopyPool::add_workers() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Also after finish has begun: the new workers take what still waits, and finish joins them.
  const std::size_t wanted = std::min(max_workers_, worker_count_ + queue_.size());
  while (worker_count_ < wanted) {
    ++worker_count_;
    workers_.emplace_back(&CopyPool::work, this);
  }
}

void CopyPool::submit(CopyJob job) {
  pending_.push_back(std::move(job));
  // Hand over a full batch, or at once when the workers are running dry.
  if (pending_.size() >= batch_size || queued_.load(std::memory_order_relaxed) < worker_count_)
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
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  job_ready_.notify_all();
  // Workers may still be added while earlier ones are joined; the reserved vector never moves.
  for (std::size_t i = 0;; ++i) {
    std::thread* worker;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (i >= workers_.size()) break;
      worker = &workers_[i];
    }
    if (worker->joinable()) worker->join();
  }
}

void CopyPool::work() {
  std::vector<CopyJob> jobs;
  std::vector<CopyOutcome> failed;
  int slow_in_a_row = 1;  // nothing known yet: start with one job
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
      // After fast copies, a share of what waits, so that small files cost few locks; after a
      // slow one, one at a time, so that large files spread over every worker.
      const std::size_t take =
          slow_in_a_row > 0
              ? 1
              : std::clamp<std::size_t>(queue_.size() / (2 * worker_count_), 1, batch_size / 4);
      for (std::size_t i = 0; i < take; ++i) {
        jobs.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      queued_.store(queue_.size(), std::memory_order_relaxed);
      if (waiting_for_room_) room_ready_.notify_one();
    }
    for (CopyJob& job : jobs) {
      const auto started = std::chrono::steady_clock::now();
      fs::Status status = fs::copy_file(job.source.c_str(), job.destination.c_str(), on_size, this);
      if (!status.ok) failed.push_back({std::move(job), std::move(status.reason)});
      // Where the layer does not tell sizes: copies that take milliseconds one after another
      // are large files too (a single slow one may be a stall).
      const bool slow = std::chrono::steady_clock::now() - started > std::chrono::milliseconds(2);
      slow_in_a_row = slow ? slow_in_a_row + 1 : 0;
      if (slow_in_a_row >= 3 && worker_count_ < max_workers_) add_workers();
    }
    jobs.clear();
  }
}

CopyWorkers default_copy_workers() {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return {static_cast<int>(std::min(hardware, 4u)), static_cast<int>(std::min(hardware, 16u))};
}
