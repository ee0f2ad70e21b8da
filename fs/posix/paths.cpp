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

namespace {

// Paths up to this long are handed to the system whole (it takes up to PATH_MAX, 4096 bytes).
constexpr std::size_t stretch = 3000;

}  // namespace

Reach reach(const std::string& path, int base) {
  Reach reached;
  reached.folder = base;
  if (path.size() < stretch) {
    reached.name = path;
    return reached;
  }
  std::size_t at = 0;
  if (path[0] == '/') {
    reached.holder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    reached.folder = reached.holder.get();
    at = 1;
  }
  // Whole components at a time, as many as one call takes, until what is left fits.
  while (path.size() - at >= stretch) {
    std::size_t end = path.rfind('/', at + stretch);
    if (end == std::string::npos || end <= at) {
      reached.status = errno_status(ENAMETOOLONG);  // a component longer than any name can be
      return reached;
    }
    const std::string part = path.substr(at, end - at);
    Descriptor next(::openat(reached.folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) {
      reached.status = errno_status(errno);
      return reached;
    }
    reached.holder = std::move(next);
    reached.folder = reached.holder.get();
    at = end + 1;
  }
  reached.name = path.substr(at);
  return reached;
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

bool names_a_drive(const std::string&) {
  return false;
}

bool name_is_valid(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace fs
