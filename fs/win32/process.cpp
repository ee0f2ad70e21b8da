// The process on Windows: its standard streams at their lowest level, and interruptions from
// the console.
#include <atomic>

#include "fs/platform.h"
#include "fs/win32/win32.h"

namespace fs {

// Nothing to do: the tool writes its streams through their handles, and a handle that is
// missing only means that its text goes nowhere.
void prepare_standard_streams() {}

namespace platform {

namespace {

HANDLE handle_of(Stream stream) {
  return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

const char* line_end() {
  return "\r\n";
}

bool is_terminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

Status write(Stream stream, const char* data, std::size_t size) {
  const HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return win32::last_error();
    data += written;
    size -= written;
  }
  return {};
}

}  // namespace platform

namespace {

// The console handler runs on a thread of its own.
std::atomic<int> interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free, "the console handler needs a lock-free flag");

BOOL WINAPI on_console_event(DWORD event) {
  if (interruptions.fetch_add(1) > 0) return FALSE;  // the second: the default, at once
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
  return interruptions.load() != 0;
}

void keep_interruptions_away() {}

}  // namespace fs
