// Folders on POSIX: open folders held by descriptor, so that a folder is found again whatever
// happens to its path, and everything below it reached by name through the *at calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "fs/platform.h"
#include "fs/posix/posix.h"

namespace fs {

// Folders are opened relative to a descriptor, either one that posix::reach supplies or one
// already held, and the result goes through hold, which reads the identity with fstat and moves
// the descriptor into a new Folder. Later lookups, renames and removals start from that
// descriptor, while the display path serves messages only. System errors come back as a Status
// made from errno, so errno has to be read before another call can change it.
const std::uint32_t bits_not_kept = 0777;
const std::int64_t time_units_per_second = 1000000000;  // nanoseconds

using posix::Descriptor;
using posix::errno_status;

namespace {

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// O_DIRECTORY makes the open itself fail on anything but a folder, so no caller checks the type
// afterwards.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Status link_refused() {
  return Status::failure(ErrorKind::link, "it is a link, which is not followed");
}

// The buffer doubles for as long as getcwd answers ERANGE: a path of 300 characters fails at 256
// bytes and fits at 512. Any other error ends the loop.
Status current_directory(std::string& directory) {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return errno_status(errno);
    buffer.resize(buffer.size() * 2);
  }
  directory = buffer.data();
  return {};
}

// A folder held by an open descriptor; `display` is its path for messages.
Result<Folder> hold(Descriptor fd, std::string display) {
  struct stat info;
  // Asked of the descriptor and not of a path, so the identity is that of the folder really held,
  // even if its name has since been given to another.
  if (::fstat(fd.get(), &info) != 0) return errno_status(errno);
  std::unique_ptr<Folder::Handle, Folder::Release> handle(new Folder::Handle());
  handle->fd = std::move(fd);
  return Folder(std::move(handle), id_of(info), std::move(display));
}

// Why `name` in `folder` could not be opened as a folder with O_NOFOLLOW: a link is told as one.
Status refused_open(int folder, const std::string& name, int error) {
  struct stat info;
  // ENOTDIR alone does not tell a link from a plain file, so the name is looked at again without
  // following it. The open's error comes in as a parameter because this lookup may overwrite
  // errno.
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    return link_refused();
  return errno_status(error);
}

}  // namespace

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

void Folder::Release::operator()(Handle* handle) const {
  delete handle;
}

const Folder::Handle& Folder::closed() {
  static const Handle none;
  return none;
}

Result<Folder> Folder::open(const char* path) {
  const posix::Reach at = posix::reach(path);
  if (!at.status.ok()) return at.status;
  Descriptor fd(posix::open_at(at.folder, at.name.c_str(), folder_flags));
  if (!fd.valid()) return errno_status(errno);
  // Only for messages: the working directory's text as the system gives it, or the path alone
  // where even that cannot be had.
  const std::string here(path);
  std::string current;
  std::string display = here;
  // With /home/u as the working directory, "." shows as /home/u and "sub" as the two joined;
  // "/tmp" stays as given.
  if (here[0] != '/' && current_directory(current).ok())
    display = here == "." ? current : host_join(current, here);
  return hold(std::move(fd), std::move(display));
}

Result<Folder> Folder::open_folder(const std::string& name, Links links) const {
  const int flags = folder_flags | (links == Links::refuse ? O_NOFOLLOW : 0);
  Descriptor fd(posix::open_at(handle().fd.get(), name.c_str(), flags));
  if (!fd.valid()) {
    const int error = errno;
    if (links == Links::refuse) return refused_open(handle().fd.get(), name, error);
    return errno_status(error);
  }
  return hold(std::move(fd), display(name));
}

// Opens first and creates only on ENOENT. If another process makes the folder in between, mkdirat
// gives EEXIST, `created` stays false and the second open takes that folder. Both opens refuse
// links, so one put there meanwhile is not followed.
Result<Folder> Folder::open_or_create_folder(const std::string& name, bool& created) const {
  created = false;
  const int folder = handle().fd.get();
  Descriptor fd(posix::open_at(folder, name.c_str(), folder_flags | O_NOFOLLOW));
  if (!fd.valid() && errno == ENOENT) {
    if (::mkdirat(folder, name.c_str(), 0777) == 0)
      created = true;
    else if (errno != EEXIST)
      return errno_status(errno);
    fd.reset(posix::open_at(folder, name.c_str(), folder_flags | O_NOFOLLOW));
  }
  if (!fd.valid()) return refused_open(folder, name, errno);
  return hold(std::move(fd), display(name));
}

Result<Folder> Folder::open_path(const std::string& path) const {
  const posix::Reach at = posix::reach(path, handle().fd.get());
  if (!at.status.ok()) return at.status;
  Descriptor fd(posix::open_at(at.folder, at.name.c_str(), folder_flags));
  if (!fd.valid()) return errno_status(errno);
  return hold(std::move(fd), display(path));
}

std::optional<Result<Folder>> platform::open_beneath(const Folder& folder,
                                                     const std::string& path) {
  Descriptor fd(posix::system::open_folder_beneath(folder.handle().fd.get(), path));
  if (fd.valid()) return hold(std::move(fd), folder.display(path));
  // Only ENOSYS means that the system cannot tell; any other error is the answer itself, wrapped
  // so that the optional is not empty.
  if (errno != ENOSYS) return Result<Folder>(errno_status(errno));
  return std::nullopt;
}

Result<Folder> Folder::open_below(const std::string& path) const {
  Descriptor fd(posix::system::open_folder_below(handle().fd.get(), path));
  if (!fd.valid()) return errno_status(errno);
  return hold(std::move(fd), display(path));
}

Result<Folder::Found> Folder::look_up(const std::string& name, Links links) const {
  struct stat info {};
  const int flags = links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(handle().fd.get(), name.c_str(), &info, flags) != 0) {
    // A missing name is a success with a default Found. When links are followed, a dangling one
    // ends here too; when they are refused, a link is found as FileType::other.
    if (errno == ENOENT) return Found{};
    return errno_status(errno);
  }
  const FileType type = S_ISREG(info.st_mode)   ? FileType::regular
                        : S_ISDIR(info.st_mode) ? FileType::folder
                                                : FileType::other;
  return Found{type, id_of(info)};
}

Result<FileStamp> Folder::stamp(const std::string& name, Links links) const {
  struct stat info {};
  const int flags = links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0;
  FileStamp stamp;
  if (::fstatat(handle().fd.get(), name.c_str(), &info, flags) != 0) {
    if (errno == ENOENT) return stamp;
    return errno_status(errno);
  }
  stamp.type = S_ISREG(info.st_mode)   ? FileType::regular
               : S_ISDIR(info.st_mode) ? FileType::folder
                                       : FileType::other;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // Nanoseconds since the epoch, in the unit of time_units_per_second: 2 s and 5 ns give
  // 2000000005. The seconds are widened before the multiplication so that a narrower time_t cannot
  // overflow.
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  stamp.bits = static_cast<std::uint32_t>(info.st_mode & 07777);
  stamp.id = id_of(info);
  return stamp;
}

// Changes the working directory of the whole process, so relative paths in every thread are
// affected.
Status Folder::enter() const {
  if (::fchdir(handle().fd.get()) != 0) return errno_status(errno);
  return {};
}

Status Folder::check_writable() const {
  // Adding or removing an entry needs both write and search permission. AT_EACCESS asks for the
  // effective user and group, which real file operations use, instead of the real ones.
  if (::faccessat(handle().fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno_status(errno);
  return {};
}

Status Folder::lock_for_run() {
  // LOCK_NB makes a lock held elsewhere an immediate failure instead of a wait. The lock belongs
  // to the open descriptor, so it lasts no longer than that stays open.
  while (::flock(handle().fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno_status(errno);
  }
  return {};
}

Status Folder::rename_new(const std::string& from, const std::string& to) const {
  const int folder = handle().fd.get();
  if (posix::system::rename_no_replace(folder, from.c_str(), to.c_str()) == 0) return {};
  // EINVAL alone leads to the slower ways below; a taken name is reported here.
  if (errno != EINVAL) return errno_status(errno);
  // A file system without it: a second name, which is never made over anything, then the first
  // one gone.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    if (::unlinkat(folder, from.c_str(), 0) != 0) return errno_status(errno);
    return {};
  }
  // A taken name gives EEXIST and ends here; only errors that can mean links are unsupported go on
  // to the placeholder.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno_status(errno);
  // Nor links (FAT, exFAT): the name taken by an empty file made only where it is free, then
  // renamed over; what was there before is never replaced.
  const int placeholder =
      ::openat(folder, to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (placeholder < 0) return errno_status(errno);
  ::close(placeholder);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0) return {};
  // Saved before the placeholder is removed, as unlinkat may change errno and the caller needs the
  // rename's error.
  const int error = errno;
  ::unlinkat(folder, to.c_str(), 0);
  return errno_status(error);
}

Status Folder::remove(const std::string& name, bool folder) const {
  // AT_REMOVEDIR removes only an empty folder. Without it, a link is removed itself and its target
  // stays.
  if (::unlinkat(handle().fd.get(), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return errno_status(errno);
  return {};
}

// Unlike rename_new, this replaces a file already at `to`.
Status Folder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(handle().fd.get(), from.c_str(), handle().fd.get(), to.c_str()) != 0)
    return errno_status(errno);
  return {};
}

bool Folder::is_within(const FileId& outer) const {
  // Up by "..", which is the folder's real parent however the folder was reached.
  Descriptor current(::dup(handle().fd.get()));
  // The walk begins with the folder itself, so a folder counts as within itself. For /a/b/c and
  // the identity of /a, it compares c, b, then a, and returns true.
  FileId here = id();
  while (current.valid()) {
    if (here == outer) return true;
    Descriptor parent(posix::open_at(current.get(), "..", folder_flags));
    struct stat info;
    // A parent that cannot be opened or read gives false, the same answer as reaching the root
    // without a match.
    if (!parent.valid() || ::fstat(parent.get(), &info) != 0) return false;
    if (id_of(info) == here) return false;  // the root
    here = id_of(info);
    current = std::move(parent);
  }
  return false;
}

Status Folder::flush_file_system() const {
  return posix::system::flush_file_system(handle().fd.get());
}

}  // namespace fs
