// Folders on POSIX: creating and removing them, the working directory, and open folders held by
// descriptor, so that a folder is found again whatever happens to its path and at any depth.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {

using posix::Descriptor;
using posix::errno_status;

namespace {

DirectoryId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

Status directory_identity(const char* path, DirectoryId& id) {
  const posix::Reach at = posix::reach(path);
  if (!at.status.ok()) return at.status;
  struct stat info;
  if (::fstatat(at.folder, at.name.c_str(), &info, 0) != 0) return errno_status(errno);
  if (!S_ISDIR(info.st_mode)) return errno_status(ENOTDIR);
  id = id_of(info);
  return {};
}

Status create_directory(const char* path) {
  const posix::Reach at = posix::reach(path);
  if (!at.status.ok()) return at.status;
  if (::mkdirat(at.folder, at.name.c_str(), 0777) != 0) return errno_status(errno);
  return {};
}

Status remove_directory(const char* path) {
  const posix::Reach at = posix::reach(path);
  if (!at.status.ok()) return at.status;
  if (::unlinkat(at.folder, at.name.c_str(), AT_REMOVEDIR) != 0) return errno_status(errno);
  return {};
}

FileType file_type(const char* path) {
  const posix::Reach at = posix::reach(path);
  struct stat info;
  if (!at.status.ok() || ::fstatat(at.folder, at.name.c_str(), &info, 0) != 0)
    return FileType::missing;
  if (S_ISREG(info.st_mode)) return FileType::regular;
  if (S_ISDIR(info.st_mode)) return FileType::folder;
  return FileType::other;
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
  Folder folder;
  const Status opened = Folder::open(path, folder);
  return opened.ok() ? folder.enter() : opened;
}

Folder::Folder() : handle_(std::make_unique<Handle>()) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Status Folder::open(const char* path, Folder& folder) {
  const posix::Reach at = posix::reach(path);
  if (!at.status.ok()) return at.status;
  Descriptor fd(::openat(at.folder, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno_status(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return errno_status(errno);
  Handle& handle = *folder.handle_;
  handle.fd = std::move(fd);
  handle.id = id_of(info);
  // Only for messages: the working directory's text as the system gives it, or the path alone
  // where even that cannot be had.
  const std::string here(path);
  std::string current;
  if (here[0] == '/' || !get_current_directory(current).ok())
    handle.display = here;
  else
    handle.display = here == "." ? current : host_join(current, here);
  return {};
}

Status Folder::enter() const {
  if (::fchdir(handle_->fd.get()) != 0) return errno_status(errno);
  return {};
}

const DirectoryId& Folder::id() const {
  return handle_->id;
}

const std::string& Folder::display() const {
  return handle_->display;
}

std::string Folder::display(const std::string& name) const {
  return host_join(handle_->display, name);
}

Status Folder::check_writable() const {
  if (::faccessat(handle_->fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno_status(errno);
  return {};
}

Status Folder::lock_for_run() {
  while (::flock(handle_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno_status(errno);
  }
  return {};
}

Status Folder::remove_file(const std::string& name) const {
  if (::unlinkat(handle_->fd.get(), name.c_str(), 0) != 0) return errno_status(errno);
  return {};
}

Status Folder::open_child(const std::string& name, bool create, Folder& child) const {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor fd(::openat(handle_->fd.get(), name.c_str(), flags));
  if (!fd.valid() && errno == ENOENT && create) {
    if (::mkdirat(handle_->fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return errno_status(errno);
    fd.reset(::openat(handle_->fd.get(), name.c_str(), flags));
  }
  if (!fd.valid()) {
    const int error = errno;
    struct stat info;
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(handle_->fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      return Status::failure(ErrorKind::denied, "it is a link, which is not followed");
    return errno_status(error);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return errno_status(errno);
  Handle& handle = *child.handle_;
  handle.fd = std::move(fd);
  handle.id = id_of(info);
  handle.display = host_join(handle_->display, name);
  return {};
}

Status Folder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(handle_->fd.get(), from.c_str(), handle_->fd.get(), to.c_str()) != 0)
    return errno_status(errno);
  return {};
}

bool Folder::is_within(const DirectoryId& outer) const {
  // Up by "..", which is the folder's real parent however the folder was reached.
  Descriptor current(::dup(handle_->fd.get()));
  DirectoryId here = handle_->id;
  while (current.valid()) {
    if (here == outer) return true;
    Descriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!parent.valid() || ::fstat(parent.get(), &info) != 0) return false;
    if (id_of(info) == here) return false;  // the root
    here = id_of(info);
    current = std::move(parent);
  }
  return false;
}

}  // namespace fs
