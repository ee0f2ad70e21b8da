// Copying bytes on Linux: a reflink clone where the file system has one, else copy_file_range,
// else pread and pwrite; holes are kept in every case by copying only the data that SEEK_DATA
// and SEEK_HOLE find. The copy holds exactly the length the source had when its copy began.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "fs/posix/posix.h"

namespace fs::posix::system {
namespace {

bool is_fallback_error(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EPERM;
}

// Copies `length` bytes at `offset` to the same offset of the target: in the kernel where it
// can, else through a buffer.
// What one request copies where the copy may be asked to end between blocks.
constexpr off_t block = off_t{64} << 20;

Status copy_range(int in, int out, off_t offset, off_t length, const CopyWatch* watch) {
  bool moved = false;
  while (length > 0) {
    if (stop_asked(watch)) return stopped();
    loff_t from = offset;
    loff_t to = offset;
    const off_t wanted = watch != nullptr ? std::min(length, block) : length;
    const ssize_t sent =
        ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(wanted), 0);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && !moved && is_fallback_error(errno))
      return read_write_range(in, out, offset, length, watch);
    // Only a write fails so; any other failure is taken as the source's.
    if (sent < 0)
      return of_side(errno_status(errno),
                     errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS
                         ? CopySide::copy
                         : CopySide::source);
    if (sent == 0) return shrank();
    moved = true;
    tell_bytes(watch, sent);
    offset += sent;
    length -= sent;
  }
  return {};
}

// Copies the data regions of a file with holes, and gives the target the source's length.
Status copy_sparse(int in, int out, off_t size, const CopyWatch* watch) {
  for (off_t offset = 0; offset < size;) {
    const off_t data = ::lseek(in, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      // No data from here to the end, or the file has become shorter than `offset`.
      struct stat now;
      if (::fstat(in, &now) != 0) return of_side(errno_status(errno), CopySide::source);
      if (now.st_size < size) return shrank();
      break;
    }
    if (data < 0 && (errno == EINVAL || errno == EOPNOTSUPP))
      return copy_range(in, out, offset, size - offset, watch);  // no hole finding here
    if (data < 0) return of_side(errno_status(errno), CopySide::source);
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return of_side(errno_status(errno), CopySide::source);
    hole = std::min(hole, size);
    Status copied = copy_range(in, out, data, hole - data, watch);
    if (!copied.ok()) return copied;
    offset = hole;
  }
  if (::ftruncate(out, size) != 0) return errno_status(errno);
  return {};
}

Status clone_length(int out, off_t size) {
  struct stat copy;
  if (::fstat(out, &copy) != 0) return errno_status(errno);
  if (copy.st_size < size) return shrank();
  // A source that grew is copied up to the length it had when its copy began.
  if (copy.st_size > size && ::ftruncate(out, size) != 0) return errno_status(errno);
  return {};
}

}  // namespace

// Once a clone from a device was refused, copy_file_range still clones where the host can.
Status copy_contents(int in, int out, const struct stat& source, const CopyWatch* watch,
                     std::atomic<dev_t>& clone_refused_from) {
  const off_t size = source.st_size;
  if (size == 0) return {};
  if (clone_refused_from.load(std::memory_order_relaxed) != source.st_dev) {
    if (::ioctl(out, FICLONE, in) == 0) return clone_length(out, size);
    clone_refused_from.store(source.st_dev, std::memory_order_relaxed);
  }
  const bool has_holes = static_cast<off_t>(source.st_blocks) * 512 < size;
  if (has_holes) return copy_sparse(in, out, size, watch);
  return copy_range(in, out, 0, size, watch);
}

}  // namespace fs::posix::system
