/*
 * Keeps one status line on stderr up to date from a background thread while the work goes on
 * elsewhere. The constructor starts loop(), which at each due time asks the callback for the
 * counts, has line() word them and draw() put them out. loop() holds mutex_ except while it waits,
 * and an Aside holds it for its whole life, so no redraw lands inside a message. A second thread,
 * started from the first redraw, sums the sizes and hands the total over through atomics.
 */
#include "driver/progress.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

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

std::string Progress::line(const ProgressCounts& counts, std::chrono::duration<double> elapsed,
                           const ProgressWords& words) {
  const double seconds = elapsed.count();
  std::string taken = std::to_string(counts.taken);
  if (counts.to_do) taken += " of " + std::to_string(*counts.to_do);
  std::string bytes = amount(static_cast<double>(counts.bytes));
  if (counts.bytes_to_do) bytes += " of " + amount(static_cast<double>(*counts.bytes_to_do));
  // The rate is the average since the start, not the present speed; with no time elapsed it is
  // given as 0.
  return std::string(words.taken) + ": " + taken + ", " + words.copies + ": " +
         std::to_string(counts.copies) + ", " + bytes + " at " +
         amount(seconds > 0 ? static_cast<double>(counts.bytes) / seconds : 0) + "/s, " +
         clock_time(elapsed);
}

std::size_t Progress::room(int columns) {
  // A terminal that does not tell its width is taken as the usual 80 columns.
  if (columns <= 0) columns = 80;
  return static_cast<std::size_t>(columns - 1);
}

std::string Progress::fitted(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  for (const char* separator : {", ", " "}) {
    // The separator found starts at or before `width`, so the text ahead of it fits: "Taken up:
    // 12, copied: 10" gives "Taken up: 12" in 15 columns and "Taken up:" in 11.
    const std::size_t cut = text.rfind(separator, width);
    if (cut != std::string::npos && cut > 0) return text.substr(0, cut);
  }
  return {};
}

Progress::Progress(bool draw, std::function<ProgressCounts()> counts, ProgressWords words)
    : counts_(std::move(counts)), words_(words), start_(Clock::now()) {
  if (!draw) return;
  erases_ = fs::stderr_erases_line();
  try {
    thread_ = std::thread([this] {
      fs::keep_interruptions_away();
      try {
        loop();
      } catch (const std::bad_alloc&) {
        // No memory for the line's text: the run goes on without it.
      }
    });
  } catch (const std::exception&) {  // no thread, or no memory for one
    // The run goes on without its status line.
  }
}

Progress::~Progress() {
  stop_sizing_.store(true, std::memory_order_relaxed);
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // loop() is what starts sizing_, so it must have ended before sizing_ is looked at; the second
  // join then waits for one size_of_ call at most.
  thread_.join();
  if (sizing_.joinable()) sizing_.join();
  erase();
}

void Progress::learn_bytes_to_do(std::size_t count,
                                 std::function<std::uint64_t(std::size_t)> size_of) {
  std::lock_guard<std::mutex> lock(mutex_);
  sizes_ = count;
  size_of_ = std::move(size_of);
}

void Progress::start_sizing() {
  // A finished thread stays joinable until it is joined, so a sizing that started is not started
  // again; where starting failed, the next redraw tries once more.
  if (!size_of_ || sizing_.joinable()) return;
  try {
    sizing_ = std::thread([this] {
      fs::keep_interruptions_away();
      size_all();
    });
  } catch (const std::exception&) {  // no thread, or no memory for one
    // The line tells the bytes done alone.
  }
}

void Progress::size_all() {
  std::uint64_t total = 0;
  try {
    for (std::size_t i = 0; i < sizes_; ++i) {
      if (stop_sizing_.load(std::memory_order_relaxed)) return;
      total += size_of_(i);
    }
  } catch (const std::exception&) {  // no memory: no total
    return;
  }
  // The total is stored before the flag's release, and loop() acquires the flag first, so a set
  // flag means a complete total.
  bytes_to_do_.store(total, std::memory_order_relaxed);
  sized_.store(true, std::memory_order_release);
}

void Progress::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = start_ + first_after;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    start_sizing();
    // Called with mutex_ held: the callback must not create an Aside or wait for a thread that has
    // one.
    ProgressCounts counts = counts_();
    if (sized_.load(std::memory_order_acquire))
      counts.bytes_to_do = bytes_to_do_.load(std::memory_order_relaxed);
    draw(line(counts, Clock::now() - start_, words_));
    next += period;
    // Redraws missed during a long Aside are not made up for: one due at 500 ms but drawn at 900
    // is followed at about 1000.
    if (next < Clock::now()) next = Clock::now() + period;
  }
}

void Progress::draw(const std::string& text) {
  // The width is asked at every redraw: the window may have been resized since the last.
  const std::size_t width = room(fs::stderr_columns());
  const std::string shown = fitted(text, width);
  std::string drawn = "\r" + shown;
  // Without the sequence, spaces cover the rest of the old line: 40 columns before and 35 now add
  // 5.
  if (erases_)
    drawn += "\x1b[K";
  else if (shown.size() < std::min(shown_, width))
    drawn += std::string(std::min(shown_, width) - shown.size(), ' ');  // over a longer line
  fs::write_stderr_raw(drawn);
  shown_ = shown.size();
}

void Progress::erase() {
  if (shown_ == 0) return;
  if (erases_)
    fs::write_stderr_raw("\r\x1b[K");
  else
    fs::write_stderr_raw("\r" + std::string(std::min(shown_, room(fs::stderr_columns())), ' ') +
                         "\r");
  shown_ = 0;
}

Progress::Aside::Aside(Progress* progress) {
  // Where no line is drawn, lock_ stays empty. The mutex is not recursive, so a thread must not
  // hold two Asides.
  if (progress == nullptr || !progress->thread_.joinable()) return;
  lock_ = std::unique_lock<std::mutex>(progress->mutex_);
  progress->erase();
}

// Destroying lock_ releases the mutex; loop() draws the line again when next due.
Progress::Aside::~Aside() = default;

}  // namespace driver
