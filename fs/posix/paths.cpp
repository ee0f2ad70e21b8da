// Paths and errors on POSIX: each "\\" in a path becomes "/" before it reaches the host.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/posix/posix.h"

namespace fs::posix {

namespace {

ErrorKind kind_of(int error) {
  switch (error) {
    case ENOENT:
      return ErrorKind::not_found;
    case ENAMETOOLONG:
      return ErrorKind::too_long;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::no_space;
    case ENOTDIR:
      return ErrorKind::not_a_folder;
    case EEXIST:
      return ErrorKind::exists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::denied;
    case EWOULDBLOCK:
    case EBUSY:
      return ErrorKind::busy;
    default:
      return ErrorKind::other;
  }
}

}  // namespace

Status errno_status(int error) {
  return Status::failure(kind_of(error), std::strerror(error));
}

std::string to_host(const char* path) {
  std::string host(path);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

}  // namespace fs::posix

namespace fs {

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/") != nullptr;
}

std::string absolute_path(const std::string& base, const char* path) {
  if (path[0] == '/' || path[0] == '\\') return path;
  const bool has_separator = !base.empty() && (base.back() == '/' || base.back() == '\\');
  return base + (has_separator ? "" : "/") + path;
}

}  // namespace fs
