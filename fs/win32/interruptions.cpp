// Interruptions on Windows: Ctrl-C, Ctrl-Break and closing the console, taken by a console
// handler (on a thread of its own); the first only sets the flag, a second removes the files
// under way, each through a handle opened relative to its folder, and ends the process.
#include <atomic>
#include <cstring>

#include "fs/win32/win32.h"

namespace fs {
namespace {

std::atomic<int> interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free, "the console handler needs a lock-free flag");

// The files under way that a second interruption removes. A slot is free (0), being filled or
// emptied (1), or held (2).
struct UnfinishedSlot {
  std::atomic<int> state{0};
  HANDLE folder = nullptr;
  wchar_t name[256] = {};
};
constexpr int slot_count = 256;
UnfinishedSlot unfinished_slots[slot_count];

void remove_unfinished() {
  for (UnfinishedSlot& slot : unfinished_slots) {
    int held = 2;
    if (!slot.state.compare_exchange_strong(held, 1)) continue;
    win32::Open how;
    how.access = DELETE;
    how.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    win32::Handle file;
    if (win32::open_relative(slot.folder, std::wstring(slot.name), how, file).ok())
      static_cast<void>(win32::set_delete(file.get(), true));
    slot.state.store(2);
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  if (interruptions.fetch_add(1) > 0) {
    // The second: what is under way is removed, and the process ends at once, with the status
    // of an interruption (the system's own default gives another status on each system).
    remove_unfinished();
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this returns: hold on while the run finishes its table.
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

Unfinished::Unfinished(const Folder& folder, const std::string& name) {
  std::wstring wide;
  if (!win32::to_wide(name, wide) || wide.empty() ||
      wide.size() >= sizeof(UnfinishedSlot::name) / sizeof(wchar_t))
    return;
  for (int i = 0; i < slot_count; ++i) {
    int free = 0;
    UnfinishedSlot& slot = unfinished_slots[i];
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    slot.folder = folder.handle().folder.get();
    std::memcpy(slot.name, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    slot.state.store(2);
    slot_ = i;
    return;
  }
}

Unfinished::~Unfinished() {
  if (slot_ < 0) return;
  // Waits out a removal under way, which uses the folder's handle.
  for (int held = 2; !unfinished_slots[slot_].state.compare_exchange_weak(held, 0); held = 2) {
  }
}

void watch_interruptions() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
  return interruptions.load() != 0;
}

int interruption_exit_status() {
  return 130;
}

// Nothing to do: the console handler runs on a thread of its own.
void keep_interruptions_away() {}

}  // namespace fs
