// What the POSIX sources of the file-system layer share: errno as a Status, the host's form of
// a path, and a descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <string>

#include "fs/fs.h"

namespace fs::posix {

// The kind and the system's text for an errno value.
Status errno_status(int error);

// The path with each "\\" turned into "/".
std::string to_host(const char* path);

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

}  // namespace fs::posix
