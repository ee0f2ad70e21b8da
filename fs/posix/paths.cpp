// Paths, errors and descriptors on POSIX: the user's and the tool's own "\\" becomes "/";
// nothing the system reported is converted.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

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
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ErrorKind::no_resources;
    case EINTR:
      return ErrorKind::interrupted;
    case EPIPE:
      return ErrorKind::reader_gone;
    default:
      return ErrorKind::other;
  }
}

// What an open that found no descriptor left waits on: descriptors closed so far, by any thread,
// and the threads that hold descriptors they will give back (in a Lending scope, once they
// opened one), with those of them that wait themselves. The process's own, as its table of
// descriptors is.
struct Lenders {
  std::atomic<unsigned long> closed{0};
  std::atomic<int> waiters{0};
  std::atomic<int> sleeping{0};  // of them, those that found a reason to wait and wait now
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;  // under the mutex, as the two below
  int holding_and_waiting = 0;

  void notify() {
    const std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  }
};

Lenders& lenders() {
  static Lenders state;
  return state;
}

// This thread's Lending scopes, and whether it holds a descriptor opened in them.
struct ThreadLending {
  int scopes = 0;
  bool holding = false;
};

ThreadLending& this_thread_lending() {
  thread_local ThreadLending lending;
  return lending;
}

void count_closed() {
  Lenders& state = lenders();
  state.closed.fetch_add(1, std::memory_order_seq_cst);
  if (state.waiters.load(std::memory_order_seq_cst) > 0) state.notify();
}

// An open in a Lending scope succeeded: the thread now holds what it will give back.
void now_holding() {
  ThreadLending& mine = this_thread_lending();
  if (mine.scopes == 0 || mine.holding) return;
  mine.holding = true;
  Lenders& state = lenders();
  const std::lock_guard<std::mutex> lock(state.mutex);
  ++state.holding;
}

// Waits until a descriptor is closed after `seen`; false at once where no thread that is not
// waiting itself holds one it will give back, or once an interruption came.
bool wait_for_a_descriptor(unsigned long seen) {
  Lenders& state = lenders();
  const bool holder = this_thread_lending().holding;
  std::unique_lock<std::mutex> lock(state.mutex);
  state.waiters.fetch_add(1, std::memory_order_seq_cst);
  if (holder) {
    ++state.holding_and_waiting;
    state.changed.notify_all();  // one fewer worth waiting for
  }
  bool closed = false;
  for (;;) {
    if (state.closed.load(std::memory_order_seq_cst) != seen) {
      closed = true;
      break;
    }
    // No one left who gives a descriptor back without waiting for one: nothing ends the wait.
    if (state.holding - state.holding_and_waiting <= 0 || interrupted()) break;
    // An interruption only sets a flag: it is looked at now and then.
    state.sleeping.fetch_add(1, std::memory_order_seq_cst);
    state.changed.wait_for(lock, std::chrono::milliseconds(20));
    state.sleeping.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (holder) --state.holding_and_waiting;
  state.waiters.fetch_sub(1, std::memory_order_seq_cst);
  return closed;
}

}  // namespace

Status errno_status(int error) {
  return Status::failure(kind_of(error), std::strerror(error));
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
    count_closed();
  }
  fd_ = fd;
}

Status Descriptor::close() {
  const int fd = release();
  if (fd < 0) return {};
  const int result = ::close(fd);
  count_closed();
  return result == 0 ? Status{} : errno_status(errno);
}

int open_at(int folder, const char* name, int flags, mode_t mode) {
  for (;;) {
    const unsigned long seen = lenders().closed.load(std::memory_order_seq_cst);
    const int fd = ::openat(folder, name, flags, mode);
    if (fd >= 0) {
      now_holding();
      return fd;
    }
    if (errno != EMFILE && errno != ENFILE) return fd;
    const int error = errno;
    if (!wait_for_a_descriptor(seen)) {
      errno = error;
      return -1;
    }
  }
}

int waiting_for_descriptors() {
  return lenders().sleeping.load(std::memory_order_seq_cst);
}

Lending::Lending() {
  ++this_thread_lending().scopes;
}

Lending::~Lending() {
  ThreadLending& mine = this_thread_lending();
  if (--mine.scopes > 0 || !mine.holding) return;
  mine.holding = false;
  Lenders& state = lenders();
  const std::lock_guard<std::mutex> lock(state.mutex);
  --state.holding;
  // Those waiting look again: there may be no one left worth their wait.
  state.changed.notify_all();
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
    reached.holder.reset(open_at(AT_FDCWD, "/", system::search_flags() | O_DIRECTORY | O_CLOEXEC));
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
    Descriptor next(
        open_at(reached.folder, part.c_str(), system::search_flags() | O_DIRECTORY | O_CLOEXEC));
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

Status write_all(int fd, const char* data, std::size_t size, off_t offset, WhenFull full) {
  while (size > 0) {
    const ssize_t written =
        offset == at_position ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (written >= 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      if (offset != at_position) offset += written;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || full == WhenFull::fail) return errno_status(errno);
    if (interrupted()) return errno_status(EINTR);
    struct pollfd ready = {fd, POLLOUT, 0};
    ::poll(&ready, 1, 100);
  }
  return {};
}

mode_t creation_mask() {
  // Read once, while only the main thread runs: the moment in which it is 0 harms nothing then.
  static const mode_t mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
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
