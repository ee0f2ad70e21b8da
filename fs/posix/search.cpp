// Folder listings on POSIX, read whole with readdir; a link counts as what it points to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/platform.h"
#include "fs/posix/posix.h"

namespace fs::platform {
namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A link counts as what it points to; a dangling one is a file. A folder's identity comes with
// the look that tells it is one, against the open folder.
void describe(int dir_fd, const dirent* entry, FindEntry& found) {
  const bool may_be_folder =
      entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
  if (!may_be_folder) return;
  if (entry->d_type == DT_DIR && is_dot_or_dot_dot(entry->d_name)) {
    found.attributes = attribute_directory;
    return;
  }
  struct stat target;
  if (::fstatat(dir_fd, entry->d_name, &target, 0) != 0 || !S_ISDIR(target.st_mode)) return;
  found.attributes = attribute_directory;
  found.id = {static_cast<std::uint64_t>(target.st_dev), static_cast<std::uint64_t>(target.st_ino)};
  found.has_id = true;
  found.size = static_cast<std::uint64_t>(target.st_size);
}

}  // namespace

Status list_folder(const std::string& folder, std::vector<FindEntry>& entries) {
  const posix::Reach at = posix::reach(folder.empty() ? "." : folder);
  if (!at.status.ok()) return at.status;
  const int fd = ::openat(at.folder, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix::errno_status(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return posix::errno_status(error);
  }
  const int dir_fd = ::dirfd(dir);
  int error = 0;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    FindEntry found;
    found.name = entry->d_name;
    describe(dir_fd, entry, found);
    entries.push_back(std::move(found));
  }
  ::closedir(dir);
  if (error != 0) return posix::errno_status(error);
  return {};
}

}  // namespace fs::platform
