// The run sequence: checks the arguments, creates the output directory, walks the input tree
// with the per-file copy, and writes the table. Problems found on the way are reported as they
// happen; what the run ended with comes back as a RunResult.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "copy/copy_pool.h"
#include "driver/exit_status.h"
#include "driver/refusal.h"
#include "driver/report.h"
#include "table/copy_and_record.h"

namespace driver {

struct Arguments {
  const char* mask;
  const char* input_dir;
  const char* output_dir;
  const char* table_file_name;
};

struct RunResult {
  Refusal refusal;          // set when the run was refused; what it created is removed
  std::string left_behind;  // what a refused run created and could not remove
  Summary summary;
  bool stdout_written = true;   // every line meant for stdout got there
  bool out_of_numbers = false;  // the walk stopped when the last file number had been given
  bool out_of_memory = false;   // the walk stopped when memory ran out
  bool left_over = false;       // an update could not remove what it planned to, each reported
};

// What an update adds to a run, at the points where it differs from one: its start, the reuse
// the walk asks for before each copy (table::Reuses), and its own commit in place of the run's.
class RunHooks : public table::Reuses {
 public:
  // With the run prepared, before the walk; `table` is the table file, open. A refusal stops
  // the run.
  virtual Refusal before_walk(const Arguments& arguments, const fs::Folder& input,
                              const fs::Folder& output, const fs::OutputFile& table) = 0;
  struct Committed {
    bool written = false;    // a table was committed
    int not_placed = 0;      // lines of the walk that it does not hold, each reported
    bool left_over = false;  // old copies that should have gone are still there, each reported
  };
  // Every copy has ended: the table and the output folder are brought where they go, every
  // problem reported; `interrupted`: a signal came.
  virtual Committed commit(bool interrupted) = 0;
  // What it adds to the run's summary.
  [[nodiscard]] virtual std::vector<Count> counts() const = 0;

 protected:
  ~RunHooks() = default;
};

// What the copy engine counted: the copies it made and their bytes (what a stand-in stood for
// is neither).
struct CopyCounts {
  std::uint64_t copies = 0;
  std::uint64_t bytes = 0;
};

struct RunOptions {
  copy::CopyWorkers copy_workers;  // threads that make the copies; the output is the same for any
  bool look_ahead = true;          // folders listed ahead of the walk; the same output either way
  bool read_ahead = true;          // sources read ahead of the copies; the same output either way
  RunHooks* hooks = nullptr;       // none: a plain run
  CopyCounts* counts = nullptr;    // where set, told the engine's counts once every copy ended
};

[[nodiscard]] RunResult run(const Arguments& arguments, const RunOptions& options);

// The whole program behind main: arguments, run, summary; returns the exit status.
[[nodiscard]] int run_command_line(int argc, char** argv, const RunOptions& options);

// Runs, reports a refusal or prints the summary, and tells a failed stdout; the exit status.
[[nodiscard]] int run_and_report(const Arguments& arguments, const RunOptions& options);

// The process exit status for a run's result.
[[nodiscard]] int exit_status(const RunResult& result);

}  // namespace driver
