// Files written whole on POSIX: a temporary file beside the name, renamed over it once every
// byte is written and flushed; devices and pipes are written directly.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "fs/posix/posix.h"

namespace fs {

using posix::Descriptor;
using posix::errno_status;

struct OutputFile::State {
  posix::Reach at;  // the folder and the name where the file ends up
  Descriptor fd;
  std::string temporary;  // its name in that folder; empty when written directly
  std::string buffer;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
  if (!state_->temporary.empty()) ::unlinkat(state_->at.folder, state_->temporary.c_str(), 0);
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

// A name beside `name` that nothing has yet, created; -1 with errno when none can be.
int create_beside(int folder, const std::string& name, std::string& temporary) {
  static thread_local std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = name + ".partial-" + std::to_string(random() % 1000000000);
    const int fd =
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Status OutputFile::open(const char* path) {
  State& state = *state_;
  state.at = posix::reach(through_links(path));
  if (!state.at.status.ok()) return state.at.status;
  const int folder = state.at.folder;
  const char* name = state.at.name.c_str();
  struct stat info;
  const bool exists = ::fstatat(folder, name, &info, 0) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    state.fd.reset(::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!state.fd.valid()) return errno_status(errno);
    return {};
  }
  std::string temporary;
  state.fd.reset(create_beside(folder, state.at.name, temporary));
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
  if (::renameat(state.at.folder, state.temporary.c_str(), state.at.folder,
                 state.at.name.c_str()) != 0)
    return errno_status(errno);
  state.temporary.clear();
  return {};
}

bool is_standard_output(const char* path) {
  const posix::Reach at = posix::reach(path);
  struct stat named;
  struct stat out;
  return at.status.ok() && ::fstatat(at.folder, at.name.c_str(), &named, 0) == 0 &&
         ::fstat(1, &out) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

}  // namespace fs

namespace fs {

struct InputFile::State {
  posix::Descriptor fd;
  std::uint64_t size = 0;
};

InputFile::InputFile() : state_(std::make_unique<State>()) {}
InputFile::~InputFile() = default;

Status InputFile::open(const Folder* base, const std::string& path) {
  struct stat info;
  const Status opened =
      posix::open_regular(path, state_->fd, info, base ? base->handle().fd.get() : AT_FDCWD);
  if (!opened.ok()) return opened;
  state_->size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

std::uint64_t InputFile::size() const {
  return state_->size;
}

Status InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t read = ::read(state_->fd.get(), buffer, size);
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return {};
    }
    if (errno != EINTR) return errno_status(errno);
  }
}

}  // namespace fs
