// What Linux gives the POSIX sources beyond POSIX: descriptors that only reach into a folder,
// write-back started without waiting and one flush for a whole file system, nameless files,
// reading ahead, opens resolved beneath a folder (openat2), what a volume is (sysfs, statfs), the
// processors the process may use (affinity and the cgroup's quota), the descriptors it holds, and
// threads and heaps that fit a limit on the address space.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "fs/linux/linux.h"
#include "fs/posix/posix.h"

namespace fs::posix::system {

int search_flags() {
  return O_PATH;
}

void start_write_back(int fd, off_t size) {
  // A large file's pages start for the disk now, so that they do not pile up; for a small one
  // the request costs the copying thread more than it saves (on two cores most of the run's
  // time), and its pages go with the kernel's own write-back or the one syncfs at the end.
  constexpr off_t worth_it = off_t{1} << 20;
  if (size >= worth_it) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int rename_no_replace(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == ENOSYS) errno = EINVAL;  // a kernel without the call, as a file system without it
  return -1;
}

int hold_named_lock(const std::string& key) {
  // A socket bound to a name in the abstract namespace: the kernel refuses a second binding
  // while the first socket is open, and frees the name when it is closed, however the process
  // ends.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (key.size() + 1 > sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path + 1, key.data(), key.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

Status flush_file_system(int folder) {
  if (::syncfs(folder) != 0) return errno_status(errno);
  return {};
}

int open_nameless(int folder, mode_t mode) {
  return posix::open_at(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

Status name_nameless(int fd, int folder, const std::string& name) {
  // Through the descriptor itself where the system lets this process (it asks for a capability,
  // or a kernel that lets the file's opener do it): no path to walk. Else through its link in
  // /proc, a walk of four names.
  static std::atomic<bool> refused{false};
  if (!refused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return {};
    if (errno != EPERM && errno != ENOENT) return errno_status(errno);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno_status(errno);
  refused.store(true, std::memory_order_relaxed);
  return {};
}

void read_ahead(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
}

namespace {

int open_resolved(int base, const std::string& path, std::uint64_t resolve) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = resolve;
  // EAGAIN: a rename on the way kept the kernel from being sure; it may be asked again.
  for (int tries = 0; tries < 8; ++tries) {
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;
    // Older kernels, seccomp filters (EPERM), absolute links and ways out (EXDEV), long paths.
    if (errno == ENOSYS || errno == EPERM || errno == EXDEV || errno == ENAMETOOLONG ||
        errno == E2BIG)
      break;
    return -1;
  }
  errno = ENOSYS;
  return -1;
}

}  // namespace

int open_folder_beneath(int base, const std::string& path) {
  return open_resolved(base, path, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

int open_folder_below(int base, const std::string& path) {
  return open_resolved(base, path, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// File systems reached over a network, where every request is a round trip.
bool is_remote(long type) {
  constexpr long smb2 = static_cast<long>(0xFE534D42);
  constexpr long cifs = static_cast<long>(0xFF534D42);
  constexpr long fuse = 0x65735546;
  constexpr long nine_p = 0x01021997;
  constexpr long ceph = 0x00C36400;
  constexpr long afs = 0x5346414F;
  constexpr long gluster_or_fuse_block = 0x65735543;
  return type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == smb2 || type == cifs ||
         type == fuse || type == nine_p || type == ceph || type == afs ||
         type == gluster_or_fuse_block;
}

}  // namespace

bool on_rotational_disk(std::uint64_t device, const std::string& sysfs) {
  const dev_t id = static_cast<dev_t>(device);
  const std::string link =
      sysfs + "/dev/block/" + std::to_string(major(id)) + ":" + std::to_string(minor(id));
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (resolved == nullptr) return false;  // no block device: tmpfs, overlay, a network share
  std::string node(resolved);
  std::free(resolved);
  // A partition has no queue of its own: its disk is the folder above it.
  if (exists(node + "/partition")) node.erase(node.rfind('/'));
  std::ifstream flag(node + "/queue/rotational");
  int rotational = 0;
  return (flag >> rotational) && rotational == 1;
}

VolumeTraits volume_traits(std::uint64_t device, long type, const std::string& sysfs) {
  VolumeTraits traits;
  if (is_remote(type)) {
    traits.remote = true;
    traits.reads_in_flight = 64;
  } else if (on_rotational_disk(device, sysfs)) {
    traits.reads_in_flight = 1;
  }
  return traits;
}

VolumeTraits volume_traits(int folder) {
  struct statfs about;
  struct stat info;
  if (::fstatfs(folder, &about) != 0 || ::fstat(folder, &info) != 0) return {};
  return volume_traits(static_cast<std::uint64_t>(info.st_dev), static_cast<long>(about.f_type),
                       "/sys");
}

namespace {

// The share of CPUs a cgroup's quota gives, rounded up; 0 where none is set.
unsigned cgroup_processors(const std::string& proc, const std::string& sysfs) {
  // cgroup v2: "max 100000" or "<quota> <period>" for the process's own group, or one above it.
  std::ifstream self(proc + "/self/cgroup");
  std::string line, group;
  while (std::getline(self, line))
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  for (std::string at = group;; at.erase(at.rfind('/'))) {
    std::string file = sysfs;
    file.append("/fs/cgroup").append(at).append("/cpu.max");
    std::ifstream limit(file);
    std::string quota;
    double period = 0;
    if ((limit >> quota >> period) && quota != "max" && period > 0)
      return static_cast<unsigned>(std::ceil(std::atof(quota.c_str()) / period));
    if (at.empty() || at == "/") break;
  }
  // cgroup v1.
  std::ifstream quota_file(sysfs + "/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream period_file(sysfs + "/fs/cgroup/cpu/cpu.cfs_period_us");
  double quota = 0, period = 0;
  if ((quota_file >> quota) && (period_file >> period) && quota > 0 && period > 0)
    return static_cast<unsigned>(std::ceil(quota / period));
  return 0;
}

}  // namespace

unsigned usable_processors(const std::string& proc, const std::string& sysfs) {
  unsigned count = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  const unsigned quota = cgroup_processors(proc, sysfs);
  return quota > 0 && quota < count ? quota : count;
}

unsigned usable_processors() {
  return usable_processors("/proc", "/sys");
}

std::size_t descriptors_open() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

namespace {

// The share of a limited address space set aside for the stacks of the threads a run may add
// (see fit_address_space): a mapping that holds nothing, let go a stack at a time as each starts.
struct ThreadShare {
  std::mutex mutex;
  char* start = nullptr;
  std::size_t left = 0;   // bytes of it still held, from `start`
  std::size_t stack = 0;  // what one thread's stack maps
};

ThreadShare& thread_share() {
  static ThreadShare share;
  return share;
}

}  // namespace

void fit_address_space() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  // Under a limit, what the heap may use must grow with the limit, never shrink as a larger one
  // lets more threads start, and must not hang on timing:
  // - each thread's stack (8 MiB by default) is a small share of the limit;
  // - the stacks of the threads added (room_for_a_thread) come out of a fixed share of the limit,
  //   set aside now whether they start or not, so that the heap's room is the same whatever
  //   starts, and grows with the limit;
  // - one heap: each further one takes 64 MiB of address space as soon as two threads contend;
  // - large blocks always mapped on their own, each unmapped when freed: where the threshold
  //   follows the blocks freed, as it does by default, large blocks land in the heap or not
  //   depending on when each thread frees its own, and the heap's free room is left in pieces
  //   of sizes that change from one run to the next.
  constexpr std::size_t least_stack = 2 << 20;  // a comparison holds 512 KiB on its stack
  constexpr std::size_t most_stack = 8 << 20;
  const std::size_t space = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t stack = std::clamp<std::size_t>(space / 128, least_stack, most_stack);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, stack) == 0)
      ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ThreadShare& share = thread_share();
  share.stack = stack + page;  // the stack and its guard page
  // A quarter of what the limit gives beyond the least a run needs: none at that least, and
  // growing with the limit by less than the limit does.
  constexpr std::size_t least_run = 16 << 20;
  const std::size_t set_aside = (space > least_run ? (space - least_run) / 4 : 0) / page * page;
  if (set_aside == 0) return;
  void* held =
      ::mmap(nullptr, set_aside, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (held == MAP_FAILED) return;  // no thread added
  share.start = static_cast<char*>(held);
  share.left = set_aside;
}

bool address_space_limited() {
  struct rlimit limit;
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool room_for_a_thread() {
  if (!address_space_limited()) return true;
  ThreadShare& share = thread_share();
  const std::lock_guard<std::mutex> lock(share.mutex);
  if (share.stack == 0 || share.left < share.stack) return false;
  share.left -= share.stack;
  ::munmap(share.start + share.left, share.stack);
  return true;
}

}  // namespace fs::posix::system
