#include "copy/prefetcher.h"

#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "fs/fs.h"

namespace copy {
namespace {

// A request that returns within this found its file in the cache.
constexpr auto quick = std::chrono::microseconds(50);
constexpr unsigned quick_enough = 64;  // in a row: the tree is in the cache
constexpr unsigned sample_every = 16;  // then one source in so many is still asked for

}  // namespace

Prefetcher::Prefetcher(unsigned threads, std::size_t most_waiting) : most_waiting_(most_waiting) {
  // Reading ahead only helps: a thread the system will not start is one fewer.
  for (unsigned i = 0; i < threads && fs::room_for_a_thread(); ++i) {
    try {
      threads_.emplace_back(&Prefetcher::work, this);
    } catch (const std::exception&) {  // no thread, or no memory for one
      break;
    }
  }
}

Prefetcher::~Prefetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    sources_.clear();  // what is not read ahead by now is read by its copy
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Prefetcher::add(const std::shared_ptr<const fs::Folder>& folder, const std::string& name) {
  if (threads_.empty()) return;
  bool wake;
  Source dropped;  // let go outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Passed over here, on the walk's thread, so that a tree in the cache costs no wake-ups.
    if (quick_in_a_row_ >= quick_enough && ++skipped_ % sample_every != 0) return;
    if (sources_.size() >= most_waiting_) {
      dropped = std::move(sources_.front());
      sources_.pop_front();
    }
    sources_.push_back({folder, name});
    wake = idle_ > 0;
  }
  if (wake) ready_.notify_one();
}

void Prefetcher::work() {
  fs::keep_interruptions_away();
  try {
    read_ahead();
  } catch (const std::bad_alloc&) {
    // Reading ahead only helps: a reader without memory ends, the copies read all the same.
  }
}

void Prefetcher::read_ahead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !sources_.empty(); });
    --idle_;
    if (stopping_) return;
    const Source source = std::move(sources_.front());
    sources_.pop_front();
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    try {
      fs::prefetch(*source.folder, source.name);
    } catch (const std::bad_alloc&) {
      // Reading ahead only helps; the copy reads the file all the same.
    }
    const bool was_quick = std::chrono::steady_clock::now() - started < quick;
    lock.lock();
    quick_in_a_row_ = was_quick ? quick_in_a_row_ + 1 : 0;
  }
}

}  // namespace copy
