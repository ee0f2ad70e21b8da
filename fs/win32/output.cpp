// Files written whole on Windows: a temporary file beside the name, moved over it once every
// byte is written and flushed; devices and pipes are written directly.
#include <algorithm>
#include <string>

#include "fs/win32/win32.h"

namespace fs {

using win32::last_error;

struct OutputFile::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;       // where the file ends up
  std::wstring temporary;  // empty when written directly
  std::string buffer;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
  if (state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
  if (!state_->temporary.empty()) DeleteFileW(state_->temporary.c_str());
}

namespace {

// True when `path` names something other than a file on a disk (a device, a pipe).
bool is_device(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

Status write_all(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return last_error();
    data += written;
    size -= written;
  }
  return {};
}

constexpr std::size_t buffer_limit = 1 << 16;

}  // namespace

Status OutputFile::open(const char* path) {
  State& state = *state_;
  state.path = win32::typed_path(path);
  if (is_device(state.path)) {
    state.handle =
        CreateFileW(state.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return state.handle == INVALID_HANDLE_VALUE ? last_error() : Status{};
  }
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring temporary = state.path + L".partial-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(attempt);
    state.handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state.handle != INVALID_HANDLE_VALUE) {
      state.temporary = temporary;
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100) return last_error();
  }
}

Status OutputFile::write(const char* data, std::size_t size) {
  State& state = *state_;
  if (state.handle == INVALID_HANDLE_VALUE) return win32::error_status(ERROR_INVALID_HANDLE);
  if (state.buffer.size() + size > buffer_limit) {
    const Status flushed = write_all(state.handle, state.buffer.data(), state.buffer.size());
    state.buffer.clear();
    if (!flushed.ok()) return flushed;
    if (size > buffer_limit) return write_all(state.handle, data, size);
  }
  state.buffer.append(data, size);
  return {};
}

Status OutputFile::commit() {
  State& state = *state_;
  if (state.handle == INVALID_HANDLE_VALUE) return win32::error_status(ERROR_INVALID_HANDLE);
  Status status = write_all(state.handle, state.buffer.data(), state.buffer.size());
  state.buffer.clear();
  if (status.ok() && !state.temporary.empty() && !FlushFileBuffers(state.handle))
    status = last_error();
  if (!CloseHandle(state.handle) && status.ok()) status = last_error();
  state.handle = INVALID_HANDLE_VALUE;
  if (!status.ok() || state.temporary.empty()) return status;
  if (!MoveFileExW(state.temporary.c_str(), state.path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  state.temporary.clear();
  return {};
}

bool is_standard_output(const char* path) {
  BY_HANDLE_FILE_INFORMATION out;
  if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out)) return false;
  const HANDLE handle = CreateFileW(win32::typed_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named;
  const bool same = GetFileInformationByHandle(handle, &named) &&
                    named.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
                    named.nFileIndexHigh == out.nFileIndexHigh &&
                    named.nFileIndexLow == out.nFileIndexLow;
  CloseHandle(handle);
  return same;
}

}  // namespace fs

namespace fs {

struct InputFile::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t size = 0;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

InputFile::InputFile() : state_(std::make_unique<State>()) {}
InputFile::~InputFile() = default;

Status InputFile::open(const Folder* base, const std::string& path) {
  std::string relative = path;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  const std::wstring full =
      base ? win32::child_of(base->handle().full, relative) : win32::walked_path(path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return Status::failure(ErrorKind::not_a_file, "not a regular file");
  state_->handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (state_->handle == INVALID_HANDLE_VALUE) return last_error();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(state_->handle, &size)) return last_error();
  state_->size = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

std::uint64_t InputFile::size() const {
  return state_->size;
}

Status InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
  if (!ReadFile(state_->handle, buffer, chunk, &read, nullptr)) return last_error();
  got = read;
  return {};
}

}  // namespace fs
