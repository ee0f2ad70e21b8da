// Reading ahead on POSIX: the kernel is asked to read a file's bytes (POSIX_FADV_WILLNEED) and
// the call returns; whether a disk seeks is read from sysfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "fs/posix/posix.h"

namespace fs {

bool can_prefetch() {
  return true;
}

void prefetch(const char* path) {
  // Only a regular file is opened, as a copy opens it; the look brings its inode in, the
  // request starts its bytes.
  posix::Descriptor fd;
  struct stat info;
  if (posix::open_regular(path, fd, info).ok())
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_WILLNEED);
}

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool on_rotational_disk(std::uint64_t device, const std::string& sysfs) {
  const dev_t id = static_cast<dev_t>(device);
  const std::string link =
      sysfs + "/dev/block/" + std::to_string(major(id)) + ":" + std::to_string(minor(id));
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (resolved == nullptr) return false;  // no block device: tmpfs, overlay, a network share
  std::string node(resolved);
  std::free(resolved);
  // A partition has no queue of its own: its disk is the folder above it.
  if (exists(node + "/partition")) node.erase(node.rfind('/'));
  std::ifstream flag(node + "/queue/rotational");
  int rotational = 0;
  return (flag >> rotational) && rotational == 1;
}

}  // namespace fs
