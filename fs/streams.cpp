// Standard output and standard error over each platform's own writes: one buffer, one policy
// and one record of the first failure, the same everywhere.
#include <string>

#include "fs/fs.h"
#include "fs/platform.h"

namespace fs {
namespace {

using platform::Stream;

constexpr std::size_t block = 1 << 16;

struct StandardOutput {
  std::string buffer;
  Status failure;  // the first failed write; nothing more is written once there is one
  int terminal = -1;

  bool on_terminal() {
    if (terminal < 0) terminal = platform::is_terminal(Stream::out) ? 1 : 0;
    return terminal == 1;
  }
  void put(const Status& status) {
    if (failure.ok() && !status.ok()) failure = status;
  }
  // Whole blocks go out as they fill, so that a file gets one write per 64 KiB.
  void append(const char* data, std::size_t size) {
    while (failure.ok() && size > 0) {
      const std::size_t room = block - buffer.size();
      const std::size_t taken = size < room ? size : room;
      buffer.append(data, taken);
      data += taken;
      size -= taken;
      if (buffer.size() == block) flush();
    }
  }
  void flush() {
    if (failure.ok() && !buffer.empty())
      put(platform::write(Stream::out, buffer.data(), buffer.size()));
    buffer.clear();
  }
};

StandardOutput& standard_output() {
  static StandardOutput out;
  return out;
}

std::string with_line_ends(const std::string& text) {
  const std::string end = platform::line_end();
  if (end == "\n") return text;
  std::string converted;
  for (char c : text) {
    if (c == '\n')
      converted += end;
    else
      converted += c;
  }
  return converted;
}

}  // namespace

void write_stdout(const std::string& text) {
  StandardOutput& out = standard_output();
  const std::string converted = with_line_ends(text);
  out.append(converted.data(), converted.size());
  if (out.on_terminal() && text.find('\n') != std::string::npos) out.flush();
}

void write_stdout_bytes(const char* data, std::size_t size) {
  standard_output().append(data, size);
}

Status flush_stdout() {
  StandardOutput& out = standard_output();
  out.flush();
  return out.failure;
}

bool stdout_failed() {
  return !standard_output().failure.ok();
}

bool stdout_is_terminal() {
  return standard_output().on_terminal();
}

bool stderr_is_terminal() {
  static const bool terminal = platform::is_terminal(Stream::err);
  return terminal;
}

int stderr_columns() {
  return platform::terminal_columns(Stream::err);
}

bool stderr_erases_line() {
  static const bool erases = platform::terminal_erases_line(Stream::err);
  return erases;
}

void write_stderr(const std::string& text) {
  standard_output().flush();
  write_stderr_raw(text);
}

void write_stderr_raw(const std::string& text) {
  const std::string converted = with_line_ends(text);
  // Nothing is left to tell a failure to: standard error is the last resort.
  static_cast<void>(platform::write(Stream::err, converted.data(), converted.size()));
}

}  // namespace fs
