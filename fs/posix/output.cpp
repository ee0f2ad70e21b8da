// Files written whole on POSIX: a temporary file beside the name, renamed over it once every
// byte is written and flushed; devices and pipes are written directly.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fs/posix/posix.h"

namespace fs {

using posix::Descriptor;
using posix::errno_status;

struct OutputFile::State {
  Descriptor fd;
  std::string path;       // where the file ends up
  std::string temporary;  // empty when written directly
  std::string buffer;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
  if (!state_->temporary.empty()) ::unlink(state_->temporary.c_str());
}

namespace {

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file a link leads to, so that the link stays and its file is replaced, as a direct
// write would have written through it.
std::string through_links(const char* path) {
  struct stat info;
  if (::lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

}  // namespace

Status OutputFile::open(const char* path) {
  State& state = *state_;
  state.path = through_links(path);
  struct stat info;
  const bool exists = ::stat(state.path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    state.fd.reset(::open(state.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!state.fd.valid()) return errno_status(errno);
    return {};
  }
  std::string temporary = state.path + ".partial-XXXXXX";
  state.fd.reset(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!state.fd.valid()) return errno_status(errno);
  state.temporary = temporary;
  // The bits a new file would get, or those of the file it replaces.
  if (::fchmod(state.fd.get(), exists ? (info.st_mode & 07777) : new_file_mode()) != 0)
    return errno_status(errno);
  return {};
}

namespace {

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

constexpr std::size_t buffer_limit = 1 << 16;

}  // namespace

Status OutputFile::write(const char* data, std::size_t size) {
  State& state = *state_;
  if (!state.fd.valid()) return errno_status(EBADF);
  if (state.buffer.size() + size > buffer_limit) {
    const Status flushed = write_all(state.fd.get(), state.buffer.data(), state.buffer.size());
    state.buffer.clear();
    if (!flushed.ok()) return flushed;
    if (size > buffer_limit) return write_all(state.fd.get(), data, size);
  }
  state.buffer.append(data, size);
  return {};
}

Status OutputFile::commit() {
  State& state = *state_;
  if (!state.fd.valid()) return errno_status(EBADF);
  Status status = write_all(state.fd.get(), state.buffer.data(), state.buffer.size());
  state.buffer.clear();
  // On disk before it takes the name, so that a crash cannot leave an empty file there.
  if (status.ok() && !state.temporary.empty() && ::fsync(state.fd.get()) != 0)
    status = errno_status(errno);
  if (::close(state.fd.release()) != 0 && status.ok()) status = errno_status(errno);
  if (!status.ok() || state.temporary.empty()) return status;
  if (::rename(state.temporary.c_str(), state.path.c_str()) != 0) return errno_status(errno);
  state.temporary.clear();
  return {};
}

bool is_standard_output(const char* path) {
  struct stat named;
  struct stat out;
  return ::stat(path, &named) == 0 && ::fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
         named.st_ino == out.st_ino;
}

}  // namespace fs
