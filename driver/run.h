// The run sequence: checks the arguments, creates the output directory, walks the input tree
// with the per-file copy, and writes the table. Problems found on the way are reported as they
// happen; what the run ended with comes back as a RunResult.
#pragma once

#include <string>

#include "copy/copy_pool.h"

namespace driver {

struct Arguments {
  const char* mask;
  const char* input_dir;
  const char* output_dir;
  const char* table_file_name;
};

struct RunResult {
  std::string refusal;         // set when the run was refused before anything was created
  int handed_over = 0;         // files handed to the per-file copy
  int not_copied = 0;          // files handed over or found that have no copy and no table line
  int folders_not_walked = 0;  // folders below the input that could not be listed
  bool table_written = false;
  bool interrupted = false;     // the walk stopped early; what was copied so far is in the table
  bool stdout_written = true;   // every line meant for stdout got there
  bool out_of_numbers = false;  // the walk stopped when the last file number had been given
};

struct RunOptions {
  copy::CopyWorkers copy_workers;  // threads that make the copies; the output is the same for any
  bool look_ahead = true;          // folders listed ahead of the walk; the same output either way
  bool read_ahead = true;          // sources read ahead of the copies; the same output either way
};

RunResult run(const Arguments& arguments, const RunOptions& options);

// The whole program behind main: arguments, run, summary; returns the exit status.
int run_command_line(int argc, char** argv, const RunOptions& options);

// The process exit status for a run's result.
int exit_status(const RunResult& result);

enum ExitStatus {
  exit_ok = 0,
  exit_usage = 1,
  exit_refused = 2,
  exit_incomplete = 3,
  exit_interrupted = 130
};

}  // namespace driver
