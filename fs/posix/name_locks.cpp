// The locks of a file's name on POSIX: a run or an update holds a named lock of the folder's
// identity and the name (which exists before the file does) and, with flock, the file at the
// name and every file it later commits there, so that a process that sees the same file system
// from another network namespace or container is kept out too. A reader (verify, restore) holds
// the file at the name shared. The system drops them all when their descriptors close or the
// process ends, so nothing is left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {
namespace posix {

struct NameLock {
  FileId folder;
  std::string name;
  Descriptor named;  // the named lock: a name with no file yet has nothing else to hold
  std::mutex mutex;  // over files
  std::vector<Descriptor> files;
};

namespace {

// The exclusive locks of this process, for the commits at their names.
std::mutex held_mutex;
std::vector<std::weak_ptr<NameLock>> held;

// Locks the regular file at `name` in `folder` with flock's `how`, the one that is still at the
// name once it is locked; `file` stays empty where no file there can be locked (none, one this
// process may not read, a file system without locks): the named lock alone holds then.
Status lock_file(int folder, const std::string& name, int how, Descriptor& file) {
  // A file replaced between its open and its lock is looked at again, a bounded number of times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Descriptor opened(
        open_at(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!opened.valid() || ::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    int locked = 0;
    while ((locked = ::flock(opened.get(), how | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
      return errno == EWOULDBLOCK ? Status::failure(ErrorKind::busy, "another process holds it")
                                  : Status{};
    struct stat now;
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == info.st_dev && now.st_ino == info.st_ino) {
      file = std::move(opened);
      return {};
    }
  }
  return Status::failure(ErrorKind::busy, "another process keeps replacing it");
}

}  // namespace

Status lock_name_shared(const Folder& folder, const std::string& name) {
  auto lock = std::make_shared<NameLock>();
  Descriptor file;
  Status status = lock_file(folder.handle().fd.get(), name, LOCK_SH, file);
  if (!status.ok() || !file.valid()) return status;
  lock->files.push_back(std::move(file));
  folder.handle().name_lock = std::move(lock);
  return {};
}

void hold_if_locked(const Folder& folder, const std::string& name, int fd) {
  std::shared_ptr<NameLock> lock;
  {
    const std::lock_guard<std::mutex> guard(held_mutex);
    for (const std::weak_ptr<NameLock>& each : held) {
      std::shared_ptr<NameLock> live = each.lock();
      if (live && live->folder == folder.id() && live->name == name) lock = std::move(live);
    }
  }
  if (!lock) return;
  // The file is this process's own, not yet at the name: no one else can hold it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
  }
  // Kept open after the file's own descriptor is closed, so that its lock stays.
  Descriptor kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!kept.valid()) return;
  const std::lock_guard<std::mutex> guard(lock->mutex);
  lock->files.push_back(std::move(kept));
}

}  // namespace posix

Status Folder::lock_name(const std::string& name) const {
  if (handle_ == nullptr) return posix::errno_status(EBADF);  // not the empty one's
  // The name's bytes hashed (FNV-1a): a key of fixed length, whatever the name's.
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  const std::string key = "corvanex-file-" + std::to_string(id().volume) + "-" +
                          std::to_string(id().index) + "-" + std::to_string(hash);
  auto lock = std::make_shared<posix::NameLock>();
  lock->named.reset(posix::system::hold_named_lock(key));
  if (!lock->named.valid())
    return errno == EADDRINUSE ? Status::failure(ErrorKind::busy, "another process holds it")
                               : posix::errno_status(errno);
  lock->folder = id();
  lock->name = name;
  posix::Descriptor file;
  Status status = posix::lock_file(handle().fd.get(), name, LOCK_EX, file);
  if (!status.ok()) return status;
  if (file.valid()) lock->files.push_back(std::move(file));
  {
    const std::lock_guard<std::mutex> guard(posix::held_mutex);
    std::vector<std::weak_ptr<posix::NameLock>>& locks = posix::held;
    locks.erase(
        std::remove_if(locks.begin(), locks.end(),
                       [](const std::weak_ptr<posix::NameLock>& each) { return each.expired(); }),
        locks.end());
    locks.push_back(lock);
  }
  handle().name_lock = std::move(lock);
  return {};
}

}  // namespace fs
