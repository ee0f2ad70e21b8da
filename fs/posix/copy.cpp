// The file copy on POSIX: a reflink clone where the file system has one, else copy_file_range,
// else pread and pwrite; holes are kept in every case by copying only the data that
// SEEK_DATA and SEEK_HOLE find. The target is created afresh, so nothing is written through a
// link, and the copy holds exactly the length the source had when its copy began.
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

Status shrank() {
  return Status::failure(ErrorKind::changed, "the file shrank while it was copied");
}

bool is_fallback_error(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EPERM;
}

// Copies `length` bytes at `offset` with pread and pwrite; fewer bytes than asked for means the
// source shrank.
Status read_write_range(int in, int out, off_t offset, off_t length) {
  thread_local std::vector<char> buffer(1 << 18);
  while (length > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(length, buffer.size()));
    const ssize_t got = ::pread(in, buffer.data(), wanted, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    if (got == 0) return shrank();
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::pwrite(out, buffer.data() + done, got - done, offset + done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno_status(errno);
      }
      done += written;
    }
    offset += got;
    length -= got;
  }
  return {};
}

// Copies `length` bytes at `offset` to the same offset of the target: in the kernel where it
// can, else through a buffer.
Status copy_range(int in, int out, off_t offset, off_t length) {
  bool moved = false;
  while (length > 0) {
    loff_t from = offset;
    loff_t to = offset;
    const ssize_t sent =
        ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(length), 0);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && !moved && is_fallback_error(errno))
      return read_write_range(in, out, offset, length);
    if (sent < 0) return errno_status(errno);
    if (sent == 0) return shrank();
    moved = true;
    offset += sent;
    length -= sent;
  }
  return {};
}

// Copies the data regions of a file with holes, and gives the target the source's length.
Status copy_sparse(int in, int out, off_t size) {
  for (off_t offset = 0; offset < size;) {
    const off_t data = ::lseek(in, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      // No data from here to the end, or the file has become shorter than `offset`.
      struct stat now;
      if (::fstat(in, &now) != 0) return errno_status(errno);
      if (now.st_size < size) return shrank();
      break;
    }
    if (data < 0 && (errno == EINVAL || errno == EOPNOTSUPP))
      return copy_range(in, out, offset, size - offset);  // no hole finding here
    if (data < 0) return errno_status(errno);
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno_status(errno);
    hole = std::min(hole, size);
    const Status copied = copy_range(in, out, data, hole - data);
    if (!copied.ok()) return copied;
    offset = hole;
  }
  if (::ftruncate(out, size) != 0) return errno_status(errno);
  return {};
}

// A source device on which a clone was refused: every copy of a run goes to one folder, so the
// clone is not tried again from there (copy_file_range still clones where the host can).
std::atomic<dev_t> clone_refused_from{static_cast<dev_t>(-1)};

Status clone_length(int out, off_t size) {
  struct stat copy;
  if (::fstat(out, &copy) != 0) return errno_status(errno);
  if (copy.st_size < size) return shrank();
  // A source that grew is copied up to the length it had when its copy began.
  if (copy.st_size > size && ::ftruncate(out, size) != 0) return errno_status(errno);
  return {};
}

Status copy_contents(int in, int out, const struct stat& source) {
  const off_t size = source.st_size;
  if (size == 0) return {};
  if (clone_refused_from.load(std::memory_order_relaxed) != source.st_dev) {
    if (::ioctl(out, FICLONE, in) == 0) return clone_length(out, size);
    clone_refused_from.store(source.st_dev, std::memory_order_relaxed);
  }
  const bool has_holes = static_cast<off_t>(source.st_blocks) * 512 < size;
  if (has_holes) return copy_sparse(in, out, size);
  return copy_range(in, out, 0, size);
}

// Creates the target afresh: an old file, read-only file or link there is removed first, so the
// copy never writes through a link.
int create_target(int folder, const char* name, mode_t bits, int& error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) return -1;
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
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

namespace posix {
namespace {

Status not_regular() {
  return Status::failure(ErrorKind::not_a_file, "not a regular file");
}

}  // namespace

Status open_regular(const std::string& path, Descriptor& in, struct stat& info, int base) {
  const Reach at = reach(path, base);
  if (!at.status.ok()) return at.status;
  if (::fstatat(at.folder, at.name.c_str(), &info, 0) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  in.reset(::openat(at.folder, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno_status(errno);
  if (::fstat(in.get(), &info) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  return {};
}

}  // namespace posix

Status copy_file(const char* source, const Folder& target, const char* name, SizeCallback on_size,
                 void* user) {
  Descriptor in;
  struct stat info;
  const Status opened = posix::open_regular(source, in, info);
  if (!opened.ok()) return opened;
  if (on_size != nullptr) on_size(static_cast<std::uint64_t>(info.st_size), user);

  const int folder = target.handle().fd.get();
  int error = 0;
  Descriptor out(create_target(folder, name, info.st_mode & 0777, error));
  if (!out.valid()) return errno_status(error);
  Status status = copy_contents(in.get(), out.get(), info);
  if (status.ok()) status = finish_target(out.get(), info);
  if (::close(out.release()) != 0 && status.ok()) status = errno_status(errno);
  if (!status.ok()) ::unlinkat(folder, name, 0);
  return status;
}

}  // namespace fs
