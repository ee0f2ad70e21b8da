// File-system services over POSIX. Each "\\" in a path becomes "/" before it reaches the host;
// searches match and sort as fs.h describes, so that results equal those of the Windows build.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "fs/fs.h"

namespace fs {
namespace {

std::string to_host(const char* path) {
  std::string host(path);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

Status errno_status(int error) {
  return Status::failure(std::strerror(error));
}

// Closes a descriptor on every way out of a scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int value = fd;
    fd = -1;
    return value;
  }
};

}  // namespace

struct Search {
  std::vector<FindEntry> entries;
  std::size_t next = 0;
};

namespace {

bool is_directory_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  // A link counts as what it points to; a dangling one is a file.
  struct stat target;
  return ::fstatat(dir_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// A directory's listing, with what tells whether it still stands: the directory's identity and
// its modification time, which every added, removed or renamed entry changes.
struct Listing {
  std::string directory;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};
  std::vector<FindEntry> entries;
};

bool same_state(const Listing& listing, const struct stat& info) {
  return listing.device == info.st_dev && listing.inode == info.st_ino &&
         listing.modified.tv_sec == info.st_mtim.tv_sec &&
         listing.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// Every entry of one directory, sorted in search order.
bool list_directory(const std::string& directory, Listing& listing, Status* too_long) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    if (errno == ENAMETOOLONG && too_long != nullptr) *too_long = errno_status(errno);
    return false;
  }
  const int dir_fd = ::dirfd(dir);
  struct stat info;
  if (::fstat(dir_fd, &info) == 0) {
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    listing.modified = info.st_mtim;
  }
  listing.directory = directory;
  while (const dirent* entry = ::readdir(dir)) {
    FindEntry found;
    found.name = entry->d_name;
    found.attributes = is_directory_entry(dir_fd, entry) ? attribute_directory : 0;
    listing.entries.push_back(std::move(found));
  }
  ::closedir(dir);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FindEntry& a, const FindEntry& b) { return name_before(a.name, b.name); });
  return true;
}

// The walk searches each directory twice in a row, for its files and for its subdirectories:
// the second search takes the listing that the first one read, where the directory is unchanged.
thread_local Listing last_listing;

bool list_matches(const std::string& directory, const char* mask, std::vector<FindEntry>& found,
                  Status* too_long) {
  Listing listing;
  struct stat info;
  const bool reuse = !last_listing.directory.empty() && last_listing.directory == directory &&
                     ::stat(directory.c_str(), &info) == 0 && same_state(last_listing, info);
  if (reuse) {
    listing = std::move(last_listing);
  } else if (!list_directory(directory, listing, too_long)) {
    return false;
  }
  for (const FindEntry& entry : listing.entries)
    if (wildcard_match(mask, entry.name.c_str())) found.push_back(entry);
  // Kept for one more search at most.
  last_listing = reuse ? Listing{} : std::move(listing);
  return true;
}

}  // namespace

Search* find_first(const char* pattern, FindEntry& entry, Status* too_long) {
  const std::string host = to_host(pattern);
  const std::size_t slash = host.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  const std::string mask = slash == std::string::npos ? host : host.substr(slash + 1);
  if (mask.empty()) return nullptr;
  auto* search = new Search;
  if (!list_matches(directory, mask.c_str(), search->entries, too_long) ||
      search->entries.empty()) {
    delete search;
    return nullptr;
  }
  entry = search->entries[search->next++];
  return search;
}

bool find_next(Search* search, FindEntry& entry) {
  if (search->next >= search->entries.size()) return false;
  entry = std::move(search->entries[search->next++]);
  return true;
}

void find_close(Search* search) {
  delete search;
}

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/") != nullptr;
}

bool create_directory(const char* path) {
  return ::mkdir(to_host(path).c_str(), 0777) == 0;
}

std::FILE* open_for_writing(const char* path) {
  return std::fopen(to_host(path).c_str(), "wb");
}

void buffer_stdout() {
  // A buffer of our own: given none, the C library picks its own size and ignores ours.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, ::isatty(1) ? _IOLBF : _IOFBF, sizeof buffer);
}

namespace {

volatile std::sig_atomic_t interruption = 0;

void on_interruption(int signal_number) {
  if (interruption) {
    // The second one: the default action, at once.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  interruption = 1;
}

}  // namespace

void watch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
  return interruption != 0;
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

std::string absolute_path(const std::string& base, const char* path) {
  if (path[0] == '/' || path[0] == '\\') return path;
  const bool has_separator = !base.empty() && (base.back() == '/' || base.back() == '\\');
  return base + (has_separator ? "" : "/") + path;
}

namespace {

bool is_fallback_error(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EPERM;
}

Status write_all(int out, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(out, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Copies up to `size` bytes from the current offsets; a file that shrank ends early.
Status read_write(int in, int out, off_t size) {
  thread_local std::vector<char> buffer(1 << 18);
  off_t copied = 0;
  while (copied < size) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_status(errno);
    }
    if (got == 0) break;
    const off_t wanted = std::min<off_t>(got, size - copied);
    const Status status = write_all(out, buffer.data(), static_cast<std::size_t>(wanted));
    if (!status.ok) return status;
    copied += wanted;
  }
  return {};
}

// A source device on which a clone was refused: every copy of a run goes to one folder, so the
// clone is not tried again from there (copy_file_range still clones where the host can).
std::atomic<dev_t> clone_refused_from{static_cast<dev_t>(-1)};

// The file's length when its copy began is what gets copied, so a growing file cannot hold
// the copy forever.
Status copy_contents(int in, int out, const struct stat& source) {
  const off_t size = source.st_size;
  if (size == 0) return {};
  if (clone_refused_from.load(std::memory_order_relaxed) != source.st_dev) {
    if (::ioctl(out, FICLONE, in) == 0) return {};
    clone_refused_from.store(source.st_dev, std::memory_order_relaxed);
  }
  off_t copied = 0;
  while (copied < size) {
    const ssize_t sent =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - copied), 0);
    if (sent < 0 && errno == EINTR) continue;
    if (copied == 0 && (sent == 0 || (sent < 0 && is_fallback_error(errno))))
      return read_write(in, out, size);
    if (sent < 0) return errno_status(errno);
    if (sent == 0) break;
    copied += sent;
  }
  return {};
}

// Creates the target afresh: an old file, read-only file or link there is removed first, so the
// copy never writes through a link.
int create_target(const std::string& target, mode_t bits, int& error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) return -1;
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      error = errno;
      return -1;
    }
  }
  return -1;
}

// The process's file-creation mask, read once; the window in which it is 0 is harmless, as a
// copy made then gets its source's bits, which is what it gets anyway.
mode_t creation_mask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
}

Status finish_target(int out, const struct stat& source) {
  const mode_t bits = source.st_mode & 0777;
  // Created with these bits: only where the mask took some away must they be set again.
  if ((bits & creation_mask()) != 0 && ::fchmod(out, bits) != 0) return errno_status(errno);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out, times) != 0) return errno_status(errno);
  return {};
}

}  // namespace

Status copy_file(const char* source, const char* target, SizeCallback on_size, void* user) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  Descriptor in(::open(to_host(source).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return errno_status(errno);
  struct stat info;
  if (::fstat(in.fd, &info) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return Status::failure("not a regular file");
  if (on_size != nullptr) on_size(static_cast<std::uint64_t>(info.st_size), user);

  const std::string host_target = to_host(target);
  int error = 0;
  Descriptor out(create_target(host_target, info.st_mode & 0777, error));
  if (out.fd < 0) return errno_status(error);
  Status status = copy_contents(in.fd, out.fd, info);
  if (status.ok) status = finish_target(out.fd, info);
  if (::close(out.release()) != 0 && status.ok) status = errno_status(errno);
  if (!status.ok) ::unlink(host_target.c_str());
  return status;
}

}  // namespace fs
