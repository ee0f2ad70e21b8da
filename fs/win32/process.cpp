// The process on Windows: how stdout is buffered, and interruptions from the console.
#include <io.h>

#include <cstdio>

#include "fs/win32/win32.h"

namespace fs {

void buffer_stdout() {
  // The runtime has no line buffering (_IOLBF is full buffering there): a console stays as it is.
  static char buffer[1 << 16];
  if (!_isatty(_fileno(stdout))) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

namespace {

volatile LONG interruption = 0;

BOOL WINAPI on_console_event(DWORD event) {
  if (InterlockedExchange(&interruption, 1) != 0) return FALSE;  // the second: the default, at once
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this returns: hold on while the run finishes its table.
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

void watch_interruptions() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
  return interruption != 0;
}

}  // namespace fs
