// Folders on POSIX: creating them, the working directory, and what identifies a folder.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {

using posix::errno_status;
using posix::to_host;

Status create_directory(const char* path) {
  if (::mkdir(to_host(path).c_str(), 0777) != 0) return errno_status(errno);
  return {};
}

std::FILE* open_for_writing(const char* path) {
  return std::fopen(to_host(path).c_str(), "wb");
}

Status get_current_directory(std::string& directory) {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return errno_status(errno);
    buffer.resize(buffer.size() * 2);
  }
  directory = buffer.data();
  return {};
}

Status set_current_directory(const char* path) {
  if (::chdir(to_host(path).c_str()) != 0) return errno_status(errno);
  return {};
}

Status check_listable(const char* path) {
  DIR* dir = ::opendir(to_host(path).c_str());
  if (dir == nullptr) return errno_status(errno);
  ::closedir(dir);
  return {};
}

Status directory_identity(const char* path, DirectoryId& id) {
  struct stat info;
  if (::stat(to_host(path).c_str(), &info) != 0) return errno_status(errno);
  if (!S_ISDIR(info.st_mode)) return errno_status(ENOTDIR);
  id.volume = static_cast<std::uint64_t>(info.st_dev);
  id.index = static_cast<std::uint64_t>(info.st_ino);
  return {};
}

}  // namespace fs
