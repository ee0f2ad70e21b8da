// Directory searches on Windows. Each entry is checked once more against the mask with the
// shared matcher, so that an entry matched only through its 8.3 short name is not reported and
// a tree yields the same files as on every other platform.
#include <cstring>

#include "fs/win32/win32.h"

namespace fs {

struct Search::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string mask;
  WIN32_FIND_DATAA data;
  bool has_data = false;  // `data` holds an entry not yet handed out
};

Search::Search(const char* pattern) : state_(std::make_unique<State>()) {
  const char* last = pattern + std::strlen(pattern);
  while (last != pattern && !win32::is_separator(last[-1]) && last[-1] != ':') --last;
  state_->mask = last;
  if (state_->mask.empty()) return;  // names no file
  state_->handle = FindFirstFileA(pattern, &state_->data);
  if (state_->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Nothing matched in a folder that exists: an empty result, not a failure.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
      status_ = win32::error_status(error);
    return;
  }
  state_->has_data = true;
}

Search::~Search() {
  if (state_->handle != INVALID_HANDLE_VALUE) FindClose(state_->handle);
}

bool Search::next(FindEntry& entry) {
  State& state = *state_;
  if (state.handle == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (!state.has_data && !FindNextFileA(state.handle, &state.data)) return false;
    state.has_data = false;
    if (!wildcard_match(state.mask.c_str(), state.data.cFileName)) continue;
    entry.name = state.data.cFileName;
    entry.attributes =
        (state.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? attribute_directory : 0;
    return true;
  }
}

}  // namespace fs
