// How many copy workers suit copies that wait rather than move bytes: on a share every request
// is a round trip, so a small file's copy takes far longer than its size needs, and only more
// copies in flight raise the throughput. The pool's count doubles while the copies wait and each
// doubling still raises the copies ended per second; once one does not, it stays. Copies that
// take what their size needs never add a worker.
// `ended` may be called from any thread; `wanted` belongs to the thread that starts workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace copy {

class LatencyGrowth {
 public:
  using Clock = std::chrono::steady_clock;
  // What the copies are timed by: the steady clock's now, or a test's (asked from any thread).
  using Now = Clock::time_point (*)();

  // At most `most` workers; counting starts at `start`.
  LatencyGrowth(std::size_t most, Clock::time_point start);

  // A copy of `size` bytes ended after `took`.
  void ended(Clock::duration took, std::uint64_t size);
  // The workers wanted now, with `workers` running and `queued` copies waiting for one.
  std::size_t wanted(std::size_t workers, std::size_t queued, Clock::time_point now);
  // No worker will be added any more (the system would not start one).
  void stop_growing() { settled_ = true; }

 private:
  std::size_t most_;
  std::atomic<std::size_t> ended_{0};
  std::atomic<std::size_t> waited_{0};  // of them, those that took far longer than their size
  Clock::time_point window_start_;
  std::size_t window_ended_ = 0;
  std::size_t window_waited_ = 0;
  double rate_before_ = 0;  // copies a second in the window before the last doubling, if any
  bool settled_ = false;
};

}  // namespace copy
