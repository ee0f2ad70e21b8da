// Folder listings on POSIX: read through a descriptor of the folder's own, opened from the held
// one, so that what is listed is the folder that was checked. A link counts as what it points
// to; files the mask does not take are passed over as they are read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/posix/posix.h"

namespace fs {
namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Listing Folder::list(const char* mask) const {
  Listing listing;
  // A descriptor of its own: reading moves its position, which the held one must keep.
  posix::Descriptor fd(posix::open_at(handle_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    listing.status = posix::errno_status(errno);
    return listing;
  }
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) {
    listing.status = posix::errno_status(errno);
    return listing;
  }
  fd.release();
  const int dir_fd = ::dirfd(dir);
  int error = 0;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (is_dot_or_dot_dot(name)) continue;
    Listing::Entry found;
    // A folder's identity comes with the look that tells it is one, against the open folder;
    // a link counts as what it points to, a dangling one as a file.
    const bool may_be_folder =
        entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    struct stat target;
    if (may_be_folder && ::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
      found.folder = true;
      found.has_id = true;
      found.id = {static_cast<std::uint64_t>(target.st_dev),
                  static_cast<std::uint64_t>(target.st_ino)};
      found.size = static_cast<std::uint64_t>(target.st_size);
    } else if (!wildcard_match(mask, name)) {
      continue;
    }
    listing.add(name, found);
  }
  ::closedir(dir);
  if (error != 0) {
    listing.status = posix::errno_status(error);
    listing.entries.clear();
    return listing;
  }
  listing.sort();
  return listing;
}

Status Folder::check_listable() const {
  posix::Descriptor fd(posix::open_at(handle_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return posix::errno_status(errno);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return posix::errno_status(errno);
  fd.release();
  errno = 0;
  const bool failed = ::readdir(dir) == nullptr && errno != 0;
  const Status status = failed ? posix::errno_status(errno) : Status{};
  ::closedir(dir);
  return status;
}

}  // namespace fs
