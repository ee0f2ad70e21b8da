// Paths and errors on POSIX: the user's and the tool's own "\\" becomes "/"; nothing the system
// reported is converted.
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

}  // namespace fs::posix

namespace fs {

char host_separator() {
  return '/';
}

std::string host_path(const char* text) {
  std::string host(text);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

std::string host_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/") != nullptr;
}

}  // namespace fs
