// The process on Windows: its standard streams at their lowest level, and its arguments, taken
// from the wide command line as UTF-8.
#include <algorithm>
#include <string>
#include <vector>

#include "fs/platform.h"
#include "fs/win32/win32.h"

namespace fs {

// Nothing to do: the tool writes its streams through their handles, and a handle that is
// missing only means that its text goes nowhere.
void prepare_standard_streams() {}

namespace win32 {

std::size_t& invalid_argument() {
  static std::size_t index = 0;
  return index;
}

}  // namespace win32

bool arguments_as_text(int argc, char** argv, std::vector<std::string>& arguments,
                       std::size_t& invalid) {
  arguments.assign(argv, argv + argc);
  invalid = win32::invalid_argument();
  return invalid == 0;
}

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

int terminal_columns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool terminal_erases_line(Stream) {
  // A console takes escape sequences only where it was asked to; spaces work on every one.
  return false;
}

namespace {

// How much of `data` is whole UTF-8 characters: a character cut at the end waits for the rest.
std::size_t whole_characters(const std::string& data) {
  std::size_t start = data.size();
  while (start > 0 && (static_cast<unsigned char>(data[start - 1]) & 0xC0) == 0x80 &&
         data.size() - start < 3)
    --start;
  if (start == 0) return data.size();
  const unsigned char lead = static_cast<unsigned char>(data[start - 1]);
  const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return data.size() - (start - 1) < needed ? start - 1 : data.size();
}

// A console shows every character whatever its code page when given UTF-16.
Status write_console(Stream stream, HANDLE handle, const char* data, std::size_t size) {
  static std::string held[2];  // the start of a character cut at the end of the last write
  std::string& pending = held[stream == Stream::out ? 0 : 1];
  pending.append(data, size);
  const std::size_t whole = whole_characters(pending);
  const std::wstring wide = win32::wide_for_display(pending.substr(0, whole));
  pending.erase(0, whole);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
      return win32::last_error();
    done += written;
  }
  return {};
}

}  // namespace

Status write(Stream stream, const char* data, std::size_t size) {
  const HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return write_console(stream, handle, data, size);
  return win32::write_all(handle, data, size);
}

}  // namespace platform

}  // namespace fs
