// What the POSIX sources of the file-system layer share: errno as a Status, a descriptor that
// closes itself, and what an open Folder holds.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fs/fs.h"

namespace fs::posix {

// The kind and the system's text for an errno value.
Status errno_status(int error);

// Closes a descriptor on every way out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Where a path leads, for the *at calls: a folder and a name within it. A path that the system
// takes in one call is used as it is, against the working directory; a longer one is reached
// one stretch at a time, each stretch opened from the folder the one before it reached, so that
// a path of any length works.
struct Reach {
  Descriptor holder;  // the folder that had to be opened on the way, if any
  int folder = AT_FDCWD;
  std::string name;
  Status status;
};
Reach reach(const std::string& path, int base = AT_FDCWD);

// Opens the regular file at `path` (against `base`) for reading, with what fstat tells of it.
// Its type is checked before the open, so that a pipe or a device is never opened (an open
// would wake a writer waiting on a pipe), and again after it, against a swap in between;
// O_NONBLOCK so that even then no open waits.
Status open_regular(const std::string& path, Descriptor& in, struct stat& info,
                    int base = AT_FDCWD);

}  // namespace fs::posix

namespace fs {

struct Folder::Handle {
  posix::Descriptor fd;
  DirectoryId id;
  std::string display;
};

}  // namespace fs
