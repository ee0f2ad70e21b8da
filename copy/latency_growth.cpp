#include "copy/latency_growth.h"

#include <algorithm>

namespace copy {
namespace {

// A copy waited when it took longer than this beyond what its bytes need at a slow disk's pace:
// a local copy of a small file takes tens of microseconds, one over a share several round trips.
constexpr auto waited_beyond = std::chrono::milliseconds(1);
constexpr double bytes_per_second = 128.0 * (1 << 20);
// Judged over windows of at least this long and this many copies (and one per worker).
constexpr auto window = std::chrono::milliseconds(20);
constexpr std::size_t window_copies = 8;
// A doubling that raises the copies a second by less than this was not worth it.
constexpr double worth_it = 1.2;

}  // namespace

LatencyGrowth::LatencyGrowth(std::size_t most, Clock::time_point start)
    : most_(most), window_start_(start) {}

void LatencyGrowth::ended(Clock::duration took, std::uint64_t size) {
  const auto needs = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(size) / bytes_per_second));
  if (took > waited_beyond + needs) waited_.fetch_add(1, std::memory_order_relaxed);
  ended_.fetch_add(1, std::memory_order_release);
}

std::size_t LatencyGrowth::wanted(std::size_t workers, std::size_t queued, Clock::time_point now) {
  if (settled_ || workers >= most_) return workers;
  const std::size_t ended = ended_.load(std::memory_order_acquire);
  const std::size_t count = ended - window_ended_;
  if (count < std::max(window_copies, workers) || now - window_start_ < window) return workers;
  const std::size_t waited = waited_.load(std::memory_order_relaxed) - window_waited_;
  const double rate =
      static_cast<double>(count) / std::chrono::duration<double>(now - window_start_).count();
  window_start_ = now;
  window_ended_ = ended;
  window_waited_ += waited;
  // Copies bound by their bytes gain nothing from more workers; nor do copies that wait for the
  // walk to hand them over (then a doubling is judged by a later window).
  if (waited * 4 < count * 3) {
    rate_before_ = 0;
    return workers;
  }
  if (queued < workers) return workers;
  if (rate_before_ > 0 && rate < rate_before_ * worth_it) {
    settled_ = true;
    return workers;
  }
  rate_before_ = rate;
  return std::min(most_, workers * 2);
}

}  // namespace copy
