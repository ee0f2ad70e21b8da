// The exit statuses of both programs, corvanex and corvanex-table.
#pragma once

namespace driver {

enum ExitStatus {
  exit_ok = 0,
  exit_usage = 1,         // a wrong command line: the usage text was printed
  exit_refused = 2,       // refused before starting; nothing was changed
  exit_incomplete = 3,    // it ran to its end, but not everything could be done
  exit_interrupted = 130  // Ctrl-C: what was done so far is told
};

}  // namespace driver
