// A share with a round trip on every request, for the share benchmark: a read-only FUSE
// passthrough over a local folder that sleeps a given time before it answers each request the
// kernel waits for (lookup, getattr, access, open, read, flush, release, opendir, readdir,
// releasedir, readlink, statfs). Requests are served by up to 256 threads at once, so that
// requests in flight wait side by side, as they do on a NAS, NFS, SMB or sshfs.
//
//   slow_share [--delay MS] [--timeout S] [--keep-cache] [--threads N] [--stats]
//              <folder> <mount point>
//
// It runs in the foreground, prints "mounted" on stdout once the mount is there, and ends when
// the mount is taken away (fusermount3 -u) or on SIGINT/SIGTERM. With --stats it prints on
// stderr, at the end, the requests it served by kind and the most that were in flight at once
// (all kinds together, and each kind alone).
//
// What the kernel may keep between requests, and why:
// - entries and attributes for --timeout seconds (default 1, as SMB clients keep them by
//   default, and less than NFS's 3 to 60): every file's first look-up is a round trip, and the
//   folders on its path are not asked again for each file; 0 asks for every step of every path
//   and for every stat, which no share does;
// - file data not across opens (no FOPEN_KEEP_CACHE unless --keep-cache, which keeps it as
//   NFS's close-to-open does for a file that has not changed), and not checked on every read
//   (no auto_inval_data, which would add a getattr per read that no share makes);
// - listings not at all (no FOPEN_CACHE_DIR), and no readdirplus: a listing gives names and
//   types only, and each entry's attributes cost a look-up of their own;
// - lookups and listings in one folder may run at once (parallel dirops), and up to 1,024
//   background requests (read-ahead, releases) may be queued in the kernel (its default is 12,
//   which would cap reads in flight far below the threads here).
// Requests it does not serve (statx, xattrs, lseek, ...) are refused by libfuse at once, and the
// kernel does not ask again. Each run of the benchmark mounts it afresh, so nothing one run
// fetched helps the next.
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

enum Kind {
  kLookup,
  kGetattr,
  kAccess,
  kReadlink,
  kOpen,
  kRead,
  kFlush,
  kRelease,
  kOpendir,
  kReaddir,
  kReleasedir,
  kStatfs,
  kKinds
};
const char* const kNames[kKinds] = {"lookup",  "getattr", "access",     "readlink",
                                    "open",    "read",    "flush",      "release",
                                    "opendir", "readdir", "releasedir", "statfs"};

std::chrono::nanoseconds delay{0};
double timeout = 1;       // seconds the kernel may keep an entry or its attributes
bool keep_cache = false;  // file data kept across opens

std::atomic<int> in_flight{0};
std::atomic<int> peak{0};
std::atomic<int> kind_in_flight[kKinds];
std::atomic<int> kind_peak[kKinds];
std::atomic<long> served[kKinds];

void raise_to(std::atomic<int>& high, int value) {
  for (int seen = high.load(); value > seen && !high.compare_exchange_weak(seen, value);) {
  }
}

// One request in the hands of the file system, from its arrival to its answer: counted, and
// held for the round trip before the work is done.
class Request {
 public:
  explicit Request(Kind kind) : kind_(kind) {
    served[kind]++;
    raise_to(peak, ++in_flight);
    raise_to(kind_peak[kind], ++kind_in_flight[kind]);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  ~Request() {
    --kind_in_flight[kind_];
    --in_flight;
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

 private:
  Kind kind_;
};

// One file or folder the kernel knows, held open as an O_PATH descriptor and counted by the
// kernel's lookups so that it is closed when the kernel forgets it.
struct Node {
  int fd;
  dev_t dev;
  ino_t ino;
  std::uint64_t lookups;
};

Node root_node{-1, 0, 0, 1};
std::mutex nodes_mutex;
std::map<std::pair<dev_t, ino_t>, Node*> nodes;

Node& node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? root_node : *reinterpret_cast<Node*>(ino);
}

fuse_ino_t id_of(Node* node) {
  return node == &root_node ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(node);
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int stat_of(int fd, struct stat* info) {
  return fstatat(fd, "", info, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void forget_one(fuse_ino_t ino, std::uint64_t count) {
  if (ino == FUSE_ROOT_ID) return;
  Node* node = &node_of(ino);
  std::lock_guard<std::mutex> lock(nodes_mutex);
  node->lookups -= count;
  if (node->lookups > 0) return;
  nodes.erase({node->dev, node->ino});
  close(node->fd);
  delete node;
}

void on_init(void*, struct fuse_conn_info* conn) {
  conn->want |= FUSE_CAP_PARALLEL_DIROPS | FUSE_CAP_ASYNC_READ;
  conn->want &= ~(FUSE_CAP_AUTO_INVAL_DATA | FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO |
                  FUSE_CAP_CACHE_SYMLINKS | FUSE_CAP_WRITEBACK_CACHE);
  conn->max_background = 1024;
  conn->congestion_threshold = 768;
}

// libfuse 3.14 takes FUSE_CAP_PARALLEL_DIROPS in `want` but never passes it to the kernel,
// which then takes each folder's lock for every lookup and listing in it: requests for names
// in one folder would go one at a time. The answer to the kernel's INIT is given the flag on
// its way out instead.
std::atomic<std::uint64_t> init_unique{0};

ssize_t read_request(int fd, void* buffer, std::size_t length, void*) {
  const ssize_t got = read(fd, buffer, length);
  if (got >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
    const auto* header = static_cast<const fuse_in_header*>(buffer);
    if (header->opcode == FUSE_INIT) init_unique = header->unique;
  }
  return got;
}

ssize_t write_answer(int fd, struct iovec* iov, int count, void*) {
  const auto* header = static_cast<const fuse_out_header*>(iov[0].iov_base);
  if (count >= 2 && header->error == 0 && header->unique == init_unique &&
      iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(std::uint32_t))
    static_cast<fuse_init_out*>(iov[1].iov_base)->flags |= FUSE_PARALLEL_DIROPS;
  return writev(fd, iov, count);
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Request request(kLookup);
  const int fd = openat(node_of(parent).fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct fuse_entry_param entry;
  std::memset(&entry, 0, sizeof entry);
  if (const int error = stat_of(fd, &entry.attr)) {
    close(fd);
    fuse_reply_err(req, error);
    return;
  }
  Node* node;
  {
    std::lock_guard<std::mutex> lock(nodes_mutex);
    auto found = nodes.find({entry.attr.st_dev, entry.attr.st_ino});
    if (found != nodes.end()) {
      node = found->second;
      ++node->lookups;
      close(fd);
    } else {
      node = new Node{fd, entry.attr.st_dev, entry.attr.st_ino, 1};
      nodes.emplace(std::make_pair(node->dev, node->ino), node);
    }
  }
  entry.ino = id_of(node);
  entry.attr_timeout = timeout;
  entry.entry_timeout = timeout;
  fuse_reply_entry(req, &entry);
}

void on_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
  forget_one(ino, count);  // nothing waits for a forget: no round trip
  fuse_reply_none(req);
}

void on_forget_multi(fuse_req_t req, std::size_t count, struct fuse_forget_data* list) {
  for (std::size_t i = 0; i < count; ++i) forget_one(list[i].ino, list[i].nlookup);
  fuse_reply_none(req);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  Request request(kGetattr);
  struct stat info;
  if (const int error = stat_of(node_of(ino).fd, &info)) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_attr(req, &info, timeout);
}

void on_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  Request request(kAccess);
  if (mask & W_OK) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const int error =
      faccessat(AT_FDCWD, proc_path(node_of(ino).fd).c_str(), mask, 0) == 0 ? 0 : errno;
  fuse_reply_err(req, error);
}

void on_readlink(fuse_req_t req, fuse_ino_t ino) {
  Request request(kReadlink);
  char target[PATH_MAX + 1];
  const ssize_t length = readlinkat(node_of(ino).fd, "", target, PATH_MAX);
  if (length < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[length] = '\0';
  fuse_reply_readlink(req, target);
}

void on_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Request request(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const int flags = fi->flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_NOCTTY);
  const int fd = open(proc_path(node_of(ino).fd).c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->keep_cache = keep_cache;
  fi->direct_io = 0;
  fuse_reply_open(req, fi);
}

void on_read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset,
             struct fuse_file_info* fi) {
  Request request(kRead);
  std::vector<char> buffer(size);
  const ssize_t got = pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
  if (got < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(got));
}

void on_flush(fuse_req_t req, fuse_ino_t, struct fuse_file_info*) {
  Request request(kFlush);
  fuse_reply_err(req, 0);
}

void on_release(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  Request request(kRelease);
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

// An open listing: the stream, and the offset that the kernel's next readdir should ask for.
struct Listing {
  DIR* dir;
  off_t next;
};

void on_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Request request(kOpendir);
  const int fd = open(proc_path(node_of(ino).fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(new Listing{dir, 0});
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  fuse_reply_open(req, fi);
}

void on_readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset,
                struct fuse_file_info* fi) {
  Request request(kReaddir);
  Listing& listing = *reinterpret_cast<Listing*>(fi->fh);
  if (offset != listing.next) {
    seekdir(listing.dir, offset);
    listing.next = offset;
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.dir);
    if (entry == nullptr) {
      if (errno != 0 && used == 0) {
        fuse_reply_err(req, errno);
        return;
      }
      break;
    }
    struct stat info;
    std::memset(&info, 0, sizeof info);
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    const off_t after = telldir(listing.dir);
    const std::size_t length =
        fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name, &info, after);
    if (length > size - used) {  // full: this entry is the first of the next request
      seekdir(listing.dir, listing.next);
      break;
    }
    used += length;
    listing.next = after;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void on_releasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  Request request(kReleasedir);
  Listing* listing = reinterpret_cast<Listing*>(fi->fh);
  closedir(listing->dir);
  delete listing;
  fuse_reply_err(req, 0);
}

void on_statfs(fuse_req_t req, fuse_ino_t ino) {
  Request request(kStatfs);
  struct statvfs info;
  if (fstatvfs(node_of(ino).fd, &info) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &info);
}

void print_stats() {
  long total = 0;
  for (const auto& count : served) total += count;
  std::fprintf(stderr, "slow_share: peak in flight %d; requests %ld:", peak.load(), total);
  for (int kind = 0; kind < kKinds; ++kind)
    if (served[kind] > 0)
      std::fprintf(stderr, " %s %ld (peak %d)", kNames[kind], served[kind].load(),
                   kind_peak[kind].load());
  std::fprintf(stderr, "\n");
}

int usage() {
  std::fprintf(stderr,
               "usage: slow_share [--delay MS] [--timeout S] [--keep-cache] [--threads N] "
               "[--stats] <folder> <mount point>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double delay_ms = 0;
  unsigned threads = 256;
  bool stats = false;
  std::vector<const char*> places;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--delay" && i + 1 < argc) {
      char* end;
      delay_ms = std::strtod(argv[++i], &end);
      if (*end != '\0' || delay_ms < 0) return usage();
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
      if (threads == 0) return usage();
    } else if (arg == "--timeout" && i + 1 < argc) {
      char* end;
      timeout = std::strtod(argv[++i], &end);
      if (*end != '\0' || timeout < 0) return usage();
    } else if (arg == "--keep-cache") {
      keep_cache = true;
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else {
      places.push_back(argv[i]);
    }
  }
  if (places.size() != 2) return usage();
  delay = std::chrono::nanoseconds(static_cast<long long>(delay_ms * 1e6));
  prctl(PR_SET_TIMERSLACK, 1UL);  // sleeps of a fraction of a millisecond stay that short

  root_node.fd = open(places[0], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_node.fd < 0) {
    std::fprintf(stderr, "slow_share: cannot open %s: %s\n", places[0], std::strerror(errno));
    return 1;
  }

  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.forget = on_forget;
  ops.forget_multi = on_forget_multi;
  ops.getattr = on_getattr;
  ops.access = on_access;
  ops.readlink = on_readlink;
  ops.open = on_open;
  ops.read = on_read;
  ops.flush = on_flush;
  ops.release = on_release;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;
  ops.statfs = on_statfs;

  char* fuse_argv[] = {argv[0], const_cast<char*>("-o"),
                       const_cast<char*>("ro,fsname=slow_share,subtype=slow_share"), nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr) return 1;
  if (fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, places[1]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  struct fuse_custom_io io;
  std::memset(&io, 0, sizeof io);
  io.read = read_request;
  io.writev = write_answer;
  if (fuse_session_custom_io(session, &io, fuse_session_fd(session)) != 0) {
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);

  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, threads);
  fuse_loop_cfg_set_idle_threads(loop, threads);  // no thread ends between bursts of requests
  const int status = fuse_session_loop_mt(session, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  if (stats) print_stats();
  return status == 0 ? 0 : 1;
}
