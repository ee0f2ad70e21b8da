// The status line of a run (or a verify, restore or update) whose lines go to a file or pipe:
// while stderr is a terminal and stdout is not, one line on stderr, redrawn at most ten times a
// second, tells the files taken up (and of how many, where that is known before they start), the
// copies made, the bytes copied (and of how many, where they can be learned), the rate and the
// time so far. It is cut to the terminal's width,
// asked anew at each redraw (so a resized window gets a line that fits it), so that it never wraps;
// it steps aside for every message and is erased when the run ends (by the terminal's erase-line
// sequence where it has one, else by spaces within the width), so that the terminal keeps only what
// it would show without it. Elsewhere nothing is started and nothing is drawn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace driver {

struct ProgressCounts {
  std::uint64_t taken = 0;  // the "Processing: " lines
  std::uint64_t copies = 0;
  std::uint64_t bytes = 0;  // counted while a large file is copied, in blocks
  // The lines there are to take up, where they are all known before the first (a table's):
  // `Checked: 1234 of 20000, ...`. A run finds its files as it goes and tells none.
  std::optional<std::uint64_t> to_do;
  // The bytes there are to do, once known (see Progress::learn_bytes_to_do): `1.0 MiB of 9.5 MiB`.
  std::optional<std::uint64_t> bytes_to_do{};
};

// The words of the line for the first two counts: a run's are "Taken up" and "copied"
// (`Taken up: 12, copied: 10, ...`); a verify or restore gives its own.
struct ProgressWords {
  const char* taken = "Taken up";
  const char* copies = "copied";
};

class Progress {
 public:
  // True where a status line is drawn: stderr a terminal, stdout not.
  static bool wanted();
  // `counts` is asked from a thread of its own, only where `draw` holds.
  Progress(bool draw, std::function<ProgressCounts()> counts, ProgressWords words = {});
  ~Progress();  // erases the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The bytes there are to do, learned on a thread of its own once the line is first drawn (a
  // run with no line, or one too short for it, pays nothing): `size_of(i)` for each i below
  // `count`, summed, and told with the bytes done once all are known. Called before the line
  // is first drawn; `size_of` is asked from that thread.
  void learn_bytes_to_do(std::size_t count, std::function<std::uint64_t(std::size_t)> size_of);

  // Held while a message goes to stderr: the line is erased first, and drawn again afterwards.
  class Aside {
   public:
    explicit Aside(Progress* progress);
    ~Aside();

   private:
    std::unique_lock<std::mutex> lock_;
  };

  // The line for these counts after `elapsed`.
  static std::string line(const ProgressCounts& counts, std::chrono::duration<double> elapsed,
                          const ProgressWords& words = {});
  // What is drawn of a line on a terminal `columns` wide (0: it does not say): one column
  // short of the width, so that the cursor never waits at the edge to wrap.
  static std::size_t room(int columns);
  // What fits of `text` in `width` columns: whole fields (", " between them) from the front, or
  // else whole words of the first; never a number cut short, which would read as a smaller one.
  static std::string fitted(const std::string& text, std::size_t width);

 private:
  void loop();
  void start_sizing();  // under the lock
  void size_all();
  void draw(const std::string& text);  // under the lock
  void erase();                        // under the lock

  std::function<ProgressCounts()> counts_;
  ProgressWords words_;
  bool erases_ = false;  // the terminal erases a line by its own sequence
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t shown_ = 0;  // the width of the line on the terminal; 0: none
  std::thread thread_;
  // The bytes to do: what sizes them, and their sum once every size is known.
  std::size_t sizes_ = 0;
  std::function<std::uint64_t(std::size_t)> size_of_;
  std::atomic<bool> stop_sizing_{false};
  std::atomic<bool> sized_{false};
  std::atomic<std::uint64_t> bytes_to_do_{0};
  std::thread sizing_;
};

}  // namespace driver
