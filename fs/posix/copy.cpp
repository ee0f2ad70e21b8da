// The file copy on POSIX: a reflink clone where the file system has one, else copy_file_range,
// else read and write; the target is created afresh, so nothing is written through a link.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {
namespace {

using posix::Descriptor;
using posix::errno_status;

bool is_fallback_error(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EPERM;
}

Status write_all(int out, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(out, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Copies up to `size` bytes from the current offsets; a file that shrank ends early.
Status read_write(int in, int out, off_t size) {
  thread_local std::vector<char> buffer(1 << 18);
  off_t copied = 0;
  while (copied < size) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    if (got == 0) break;
    const off_t wanted = std::min<off_t>(got, size - copied);
    const Status status = write_all(out, buffer.data(), static_cast<std::size_t>(wanted));
    if (!status.ok()) return status;
    copied += wanted;
  }
  return {};
}

// A source device on which a clone was refused: every copy of a run goes to one folder, so the
// clone is not tried again from there (copy_file_range still clones where the host can).
std::atomic<dev_t> clone_refused_from{static_cast<dev_t>(-1)};

// The file's length when its copy began is what gets copied, so a growing file cannot hold
// the copy forever.
Status copy_contents(int in, int out, const struct stat& source) {
  const off_t size = source.st_size;
  if (size == 0) return {};
  if (clone_refused_from.load(std::memory_order_relaxed) != source.st_dev) {
    if (::ioctl(out, FICLONE, in) == 0) return {};
    clone_refused_from.store(source.st_dev, std::memory_order_relaxed);
  }
  off_t copied = 0;
  while (copied < size) {
    const ssize_t sent =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - copied), 0);
    if (sent < 0 && errno == EINTR) continue;
    if (copied == 0 && (sent == 0 || (sent < 0 && is_fallback_error(errno))))
      return read_write(in, out, size);
    if (sent < 0) return errno_status(errno);
    if (sent == 0) break;
    copied += sent;
  }
  return {};
}

// Creates the target afresh: an old file, read-only file or link there is removed first, so the
// copy never writes through a link.
int create_target(const std::string& target, mode_t bits, int& error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) return -1;
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      error = errno;
      return -1;
    }
  }
  return -1;
}

// The process's file-creation mask, read once; the window in which it is 0 is harmless, as a
// copy made then gets its source's bits, which is what it gets anyway.
mode_t creation_mask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
}

Status finish_target(int out, const struct stat& source) {
  const mode_t bits = source.st_mode & 0777;
  // Created with these bits: only where the mask took some away must they be set again.
  if ((bits & creation_mask()) != 0 && ::fchmod(out, bits) != 0) return errno_status(errno);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out, times) != 0) return errno_status(errno);
  return {};
}

}  // namespace

Status copy_file(const char* source, const char* target, SizeCallback on_size, void* user) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  Descriptor in(::open(posix::to_host(source).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno_status(errno);
  struct stat info;
  if (::fstat(in.get(), &info) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return Status::failure(ErrorKind::not_a_file, "not a regular file");
  if (on_size != nullptr) on_size(static_cast<std::uint64_t>(info.st_size), user);

  const std::string host_target = posix::to_host(target);
  int error = 0;
  Descriptor out(create_target(host_target, info.st_mode & 0777, error));
  if (!out.valid()) return errno_status(error);
  Status status = copy_contents(in.get(), out.get(), info);
  if (status.ok()) status = finish_target(out.get(), info);
  if (::close(out.release()) != 0 && status.ok()) status = errno_status(errno);
  if (!status.ok()) ::unlink(host_target.c_str());
  return status;
}

}  // namespace fs
