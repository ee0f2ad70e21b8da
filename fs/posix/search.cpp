// Folder listings on POSIX, read whole with readdir; a link counts as what it points to.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/platform.h"
#include "fs/posix/posix.h"

namespace fs::platform {
namespace {

bool is_directory_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  // A link counts as what it points to; a dangling one is a file.
  struct stat target;
  return ::fstatat(dir_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

}  // namespace

Status list_folder(const std::string& folder, std::vector<FindEntry>& entries) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return posix::errno_status(errno);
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
    found.attributes = is_directory_entry(dir_fd, entry) ? attribute_directory : 0;
    entries.push_back(std::move(found));
  }
  ::closedir(dir);
  if (error != 0) return posix::errno_status(error);
  return {};
}

}  // namespace fs::platform
