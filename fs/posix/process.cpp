// The process on POSIX: how stdout is buffered, and interruptions by signal.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "fs/fs.h"

namespace fs {

void buffer_stdout() {
  // A buffer of our own: given none, the C library picks its own size and ignores ours.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, ::isatty(1) ? _IOLBF : _IOFBF, sizeof buffer);
}

namespace {

volatile std::sig_atomic_t interruption = 0;

void on_interruption(int signal_number) {
  if (interruption) {
    // The second one: the default action, at once.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  interruption = 1;
}

}  // namespace

void watch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
  return interruption != 0;
}

}  // namespace fs
