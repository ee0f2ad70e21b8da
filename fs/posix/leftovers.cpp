// The temporaries of whole copies on POSIX, and what a process killed before they took their
// names left of them. A live process holds each such temporary with flock from before it has a
// name (a nameless file, locked, then linked) or, where it is made at its name, from before it
// holds a byte: a later process that finds one that holds bytes and can lock it knows that no
// process of the tool is behind it (whatever its namespace, wherever the system honours flock on
// that file system), and only then removes it. An empty one is left: its process may be about to
// lock it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "fs/posix/posix.h"
#include "fs/temporary_name.h"

namespace fs {

using posix::Descriptor;

namespace {

constexpr char owned_prefix[] = ".cvxr";

// True for a name of the owned temporaries' form: ".cvxr" and one to eight digits.
bool is_owned_name(const std::string& name) {
  const std::size_t prefix = sizeof owned_prefix - 1;
  if (name.size() <= prefix || name.size() > prefix + 8 || name.compare(0, prefix, owned_prefix))
    return false;
  for (std::size_t i = prefix; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

int flock_through(int fd, int how) {
  int locked = 0;
  while ((locked = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return locked;
}

// Removes `name` in `folder` where it holds bytes and no process holds it.
bool remove_if_left(int folder, const std::string& name) {
  const Descriptor file(posix::open_at(folder, name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  // Locked first, then looked at: a process that makes one waits for the lock before its bytes.
  if (!file.valid() || flock_through(file.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size == 0)
    return false;
  // What is at the name is what was locked: no process makes a file at a name that is taken.
  struct stat there;
  return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         there.st_dev == opened.st_dev && there.st_ino == opened.st_ino &&
         ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace

namespace posix {

std::string owned_temporary_name() {
  return owned_prefix + temporary_name().substr(sizeof ".cvx" - 1);
}

void hold_temporary(int fd) {
  // Another process holds it only while it looks at the file, an fstat's time; one that holds
  // it longer is not waited for beyond a bound (it then keeps it from every later process).
  for (int waited = 0;
       flock_through(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && waited < 2000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace posix

std::size_t remove_left_temporaries(const Folder& folder) {
  std::size_t removed = 0;
  const Listing listing = folder.list(".cvxr*");
  if (!listing.status.ok()) return removed;
  for (const Listing::Entry& entry : listing.entries) {
    const std::string name = listing.name(entry);
    if (!entry.folder && is_owned_name(name) && remove_if_left(folder.handle().fd.get(), name))
      ++removed;
  }
  return removed;
}

}  // namespace fs
