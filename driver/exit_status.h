// The exit statuses of both programs, corvanex and corvanex-table.
#pragma once

namespace driver {

enum ExitStatus {
  exit_ok = 0,
  exit_usage = 1,         // a wrong command line: the usage text was printed
  exit_refused = 2,       // refused before starting; nothing was changed
  exit_incomplete = 3,  // it ran to its end, but not everything could be done
};
// An interruption ends with 128 and the signal's number (130 for Ctrl-C): see
// fs::interruption_exit_status.

}  // namespace driver
