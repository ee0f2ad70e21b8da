// Files read whole on Windows: regular files opened from a held folder, and what the user
// named: a file, a pipe, the console or standard input, a pipe read as it comes so that an
// interruption is heard while it waits.
#include "fs/win32/win32.h"

namespace fs {

struct InputFile::State {
  win32::Handle handle;
  std::uint64_t size = 0;
  bool pipe = false;  // read as it comes, giving way to an interruption
};

InputFile::InputFile() : state_(std::make_unique<State>()) {}
InputFile::~InputFile() = default;

namespace win32 {

Status open_for_reading(const Folder& folder, const std::string& name, Handle& opened) {
  Open how;
  how.access = GENERIC_READ;
  how.options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  const Status status = open_relative(folder.handle().folder.get(), name, how, opened);
  if (!status.ok()) {
    // A folder refuses a file's open: it is told as what it is.
    const Result<Folder::Found> found = folder.look_up(name, Links::follow);
    if (found.ok() && found->type == FileType::folder) return not_regular();
    return status;
  }
  if (GetFileType(opened.get()) != FILE_TYPE_DISK) return not_regular();
  return {};
}

}  // namespace win32

Status InputFile::open(const Folder& folder, const std::string& name) {
  State& state = *state_;
  const Status opened = win32::open_for_reading(folder, name, state.handle);
  if (!opened.ok()) return opened;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(state.handle.get(), &size)) return win32::last_error();
  state.size = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

// An open here looks at nothing before it: a type a listing told saves nothing (listings here
// tell none).
Status InputFile::open_listed(const Folder& folder, const std::string& name) {
  return open(folder, name);
}

Status InputFile::open_typed(const char* path) {
  State& state = *state_;
  const std::string typed(path);
  if (typed == "-") {
    HANDLE copy = nullptr;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return win32::last_error();
    state.handle.reset(copy);
  } else if (typed.compare(0, 4, "\\\\.\\") == 0 || win32::is_device_name(typed)) {
    // A pipe or a device, by the name the system gives it.
    const std::wstring device = typed.compare(0, 4, "\\\\.\\") == 0
                                    ? win32::wide_for_display(typed)
                                    : L"\\\\.\\" + win32::wide_for_display(typed);
    state.handle.reset(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!state.handle.valid()) return win32::last_error();
  } else {
    std::string name;
    const Result<Folder> folder = win32::open_folder_of(typed, name);
    if (!folder.ok()) return folder.status();
    const Status status = win32::open_for_reading(*folder, name, state.handle);
    if (!status.ok()) return status;
  }
  const DWORD type = GetFileType(state.handle.get());
  state.pipe = type == FILE_TYPE_PIPE;
  if (type == FILE_TYPE_DISK) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(state.handle.get(), &size)) return win32::last_error();
    state.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return {};
}

std::uint64_t InputFile::size() const {
  return state_->size;
}

Status InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
  State& state = *state_;
  got = 0;
  const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
  while (state.pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(state.handle.get(), nullptr, 0, nullptr, &available, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return {};  // its writer has gone: the end
      // A pipe that cannot be looked into (Wine's end of a host's pipe): read as a file is, in
      // reads that wait; the read tells what else may be wrong with it.
      state.pipe = false;
      break;
    }
    if (available > 0) break;
    if (interrupted()) return Status::failure(ErrorKind::interrupted, "interrupted");
    Sleep(20);
  }
  DWORD read = 0;
  if (!ReadFile(state.handle.get(), buffer, chunk, &read, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return {};
    return win32::last_error();
  }
  got = read;
  return {};
}

}  // namespace fs
