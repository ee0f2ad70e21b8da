/*
 * Keeps one status line on stderr, redrawn in place by its own thread from counts that a callback
 * supplies. That thread holds the mutex except while it waits, so an Aside, which takes the same
 * mutex and erases the line, keeps it from being redrawn for as long as it lives. The destructor
 * stops and joins the thread before erasing what is left.
 */
#include "driver/progress.h"

#include <cstdio>
#include <system_error>

#include "fs/fs.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// At most ten lines a second; none in the first half second, so that a short run shows nothing.
constexpr auto period = std::chrono::milliseconds(100);
constexpr auto first_after = std::chrono::milliseconds(500);

std::string amount(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // 1023 stays "1023 B" and 1536 becomes "1.5 KiB"; past TiB only the number grows.
  for (; bytes >= 1024 && unit < 4; ++unit) bytes /= 1024;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string clock_time(std::chrono::duration<double> elapsed) {
  const long seconds = static_cast<long>(elapsed.count());
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

bool Progress::wanted() {
  return fs::stderr_is_terminal() && !fs::stdout_is_terminal();
}

std::string Progress::line(const ProgressCounts& counts, std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  return "Taken up: " + std::to_string(counts.taken) +
         ", copied: " + std::to_string(counts.copies) + ", " +
         amount(static_cast<double>(counts.bytes)) + " at " +
         amount(seconds > 0 ? static_cast<double>(counts.bytes) / seconds : 0) + "/s, " +
         clock_time(elapsed);
}

Progress::Progress(bool draw, std::function<ProgressCounts()> counts)
    : counts_(std::move(counts)), start_(Clock::now()) {
  if (!draw) return;
  try {
    thread_ = std::thread([this] {
      fs::keep_interruptions_away();
      loop();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the run goes on without its status line.
  }
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  erase();
}

void Progress::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = start_ + first_after;
  // The wait yields the predicate's value: false at the deadline draws a line, true ends the loop,
  // even before the first line.
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    const std::string text = line(counts_(), Clock::now() - start_);
    // Spaces over what a longer line before left, then back to its end.
    std::string drawn = "\r" + text;
    if (text.size() < shown_) drawn += std::string(shown_ - text.size(), ' ');
    fs::write_stderr_raw(drawn);
    if (text.size() > shown_) shown_ = text.size();
    // Counted from the last deadline, so drawing time adds no drift; after falling more than a
    // period behind, missed lines are dropped, not drawn in a burst.
    next += period;
    if (next < Clock::now()) next = Clock::now() + period;
  }
}

void Progress::erase() {
  if (shown_ == 0) return;
  fs::write_stderr_raw("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

Progress::Aside::Aside(Progress* progress) {
  if (progress == nullptr || !progress->thread_.joinable()) return;
  // The mutex is not recursive: a thread may hold one Aside per Progress at a time, and must end
  // it before the Progress is destroyed.
  lock_ = std::unique_lock<std::mutex>(progress->mutex_);
  progress->erase();
}

Progress::Aside::~Aside() = default;

}  // namespace driver
