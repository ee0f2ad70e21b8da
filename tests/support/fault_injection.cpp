// A library that tests load into the program (LD_PRELOAD) to make a source change or slow down
// exactly while it is being copied, which no test could time from outside. It acts on the
// sources whose path holds CORVANEX_FAULT_PATH, at the first call that reads their bytes:
//   CORVANEX_FAULT_SHRINK_TO=N   the source is cut to N bytes
//   CORVANEX_FAULT_GROW_BY=N     N bytes are appended to the source
//   CORVANEX_FAULT_DELAY_MS=N    every such call waits N milliseconds first
//   CORVANEX_FAULT_PEAK=FILE     FILE holds the most such calls that waited at once
//   CORVANEX_FAULT_HOLD=FILE     with a delay, each such call also waits until FILE exists:
//                                the program is held at its first copy until the test lets go
//   CORVANEX_FAULT_NO_COPY_RANGE=1   copy_file_range fails with EXDEV on them, so that they are
//                                    read and written a block at a time
//   CORVANEX_FAULT_READY=FILE    FILE appears at the first such call that waits, even where the
//                                program has no descriptor left (made as FILE.part at the start,
//                                renamed then): the point where that copy is under way; also at
//                                the first open of a pipe whose path holds CORVANEX_FAULT_PATH
//                                that finds no reader (ENXIO): the wait for one has begun
// And for the whole program:
//   CORVANEX_FAULT_LARGE_ALLOCATIONS=N   after N allocations of 1 MiB or more, each further one
//                                        fails, as when memory runs out
//   CORVANEX_FAULT_THREAD_ALLOCATIONS=N  after N allocations on the program's other threads than
//                                        its first (copy workers, comparers, readers ahead),
//                                        each further one there fails: memory runs out on a
//                                        worker while the first thread goes on
//   CORVANEX_FAULT_LOG=FILE              every call that puts data on the disk or gives a file
//                                        its name is written to FILE, one line each, in order:
//                                        "fsync <path>", "syncfs", "rename <from> <to>",
//                                        "link <path>"
//   CORVANEX_FAULT_LOG_FOLDERS=1         with CORVANEX_FAULT_LOG, each folder the program opens
//                                        is logged too, "open <path>", and each it makes,
//                                        "mkdir <path>"
//   CORVANEX_FAULT_LOG_STATS=1           with CORVANEX_FAULT_LOG, each look at a file by
//                                        name is logged too, "stat <path>"
//   CORVANEX_FAULT_NO_OPENAT2=1          openat2 fails with ENOSYS, as on a kernel without it
//                                        ("openat2 refused" logged); otherwise each openat2 is
//                                        logged with the folders: "openat2 <path>"
//   CORVANEX_FAULT_NO_NAMELESS=1         a nameless file (O_TMPFILE) cannot be made: EOPNOTSUPP,
//                                        as on a file system that has none ("nameless refused"
//                                        logged)
//   CORVANEX_FAULT_NO_EMPTY_PATH_LINK=1  a descriptor cannot be linked at a name by itself
//                                        (linkat with AT_EMPTY_PATH): ENOENT, as on a kernel
//                                        that lets only a privileged process ("empty path link
//                                        refused" logged)
//   CORVANEX_FAULT_SWAP_FIFO=1           a file whose path holds CORVANEX_FAULT_PATH is replaced
//                                        by a FIFO just before its first open; a reader that is
//                                        still in it 3 seconds later (its open waits for a
//                                        writer) is logged, "blocked <path>", and let go
//   CORVANEX_FAULT_KEEP_FOLDERS=1        a folder whose path holds CORVANEX_FAULT_PATH cannot be
//                                        removed: EBUSY, as a mount point
//   CORVANEX_FAULT_STOP_AT=KIND:TEXT:N   a named point to stop the program at: the Nth call of
//                                        KIND ("rename", "link", "create", "remove", "fsync",
//                                        "stat": a look at a file by name)
//                                        whose line (as the log writes it) holds TEXT (ends
//                                        with it, where TEXT ends in "$"). Just
//                                        before that call the process sends itself
//                                        CORVANEX_FAULT_STOP_SIGNAL (a number; 9, SIGKILL, if
//                                        unset), and "stop <line>" is logged; the call is then
//                                        made, unless the signal ended the process, once the
//                                        program's handler of it has run
//   CORVANEX_FAULT_KEEP_FILES=1          a file whose path holds CORVANEX_FAULT_PATH can be
//                                        neither removed nor renamed: EPERM, as one made
//                                        immutable or held open on Windows
//   CORVANEX_FAULT_RENAME_DELAY_MS=N     every rename of a file whose path holds
//                                        CORVANEX_FAULT_PATH waits N milliseconds first, so
//                                        that a grace the program allows itself has passed
//   CORVANEX_FAULT_REMOVE_FOLDER=1       a folder whose path holds CORVANEX_FAULT_PATH (one of
//                                        files alone) is removed with its files just before the
//                                        program first opens it, as by another program's rm -r
//                                        after its name was listed ("removed <path>" logged)
//   CORVANEX_FAULT_MOVE_AT_FSYNC=FROM:TO the program's first fsync of a file whose path holds
//                                        CORVANEX_FAULT_PATH (a table on its way to its name)
//                                        is preceded by another program's rename of FROM to TO
//                                        ("moved <from> <to>" logged)
//   CORVANEX_FAULT_SIGNAL_AT=N           at the Nth moment a file of the tool's own (".cvx...")
//                                        gets its name (made with O_CREAT, or a nameless file
//                                        linked there), just after: two SIGINTs to the process
//                                        50 ms apart, as a user pressing Ctrl-C twice, and the
//                                        thread waits for the end ("signalled <path>" logged)
// POSIX only; the program itself knows nothing of it.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

// The calls of the program that this library takes over, each while it runs: what the library
// itself allocates then is never made to fail (CORVANEX_FAULT_THREAD_ALLOCATIONS), as the
// program's calls cannot take an exception from it.
__attribute__((tls_model("initial-exec"))) thread_local int own_calls = 0;
struct OwnCalls {
  OwnCalls() { ++own_calls; }
  ~OwnCalls() { --own_calls; }
  OwnCalls(const OwnCalls&) = delete;
  OwnCalls& operator=(const OwnCalls&) = delete;
};

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? -1 : std::atol(value);
}

std::string path_of(int fd) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// CORVANEX_FAULT_READY's file is made under another name when the program starts, and given
// its own by a rename, which needs no descriptor.
std::string ready_part() {
  const char* file = std::getenv("CORVANEX_FAULT_READY");
  return file == nullptr || *file == '\0' ? std::string() : std::string(file) + ".part";
}

__attribute__((constructor)) void prepare_ready() {
  const std::string part = ready_part();
  if (part.empty()) return;
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) std::abort();  // a point that cannot be told would leave its test waiting
  ::close(out);
}

void tell_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string part = ready_part();
    if (!part.empty() && ::rename(part.c_str(), std::getenv("CORVANEX_FAULT_READY")) != 0)
      std::abort();
  });
}

// Waits, counting the calls that wait at once; each new peak is written out.
void wait_counted(long delay) {
  tell_ready();
  static std::atomic<long> waiting{0};
  static std::atomic<long> peak{0};
  const long now = ++waiting;
  long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  const char* file = std::getenv("CORVANEX_FAULT_PEAK");
  if (now > seen && file != nullptr && *file != '\0') {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (now >= peak.load()) {
      const int out = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const std::string text = std::to_string(now) + "\n";
      if (out >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(out, text.data(), text.size());
        ::close(out);
      }
    }
  }
  const char* hold = std::getenv("CORVANEX_FAULT_HOLD");
  if (hold != nullptr && *hold != '\0') {
    struct stat info;
    while (::stat(hold, &info) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  --waiting;
}

// Called before each call that reads a source's bytes.
void before_reading(int fd) {
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  if (marked == nullptr || *marked == '\0') return;
  const std::string path = path_of(fd);
  if (path.find(marked) == std::string::npos) return;
  const long delay = setting("CORVANEX_FAULT_DELAY_MS");
  if (delay > 0) wait_counted(delay);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> changed;
  std::lock_guard<std::mutex> lock(mutex);
  if (!changed.insert({info.st_dev, info.st_ino}).second) return;
  const long shrink = setting("CORVANEX_FAULT_SHRINK_TO");
  // A fault that cannot be made ends the program, so that no test passes without it.
  if (shrink >= 0 && ::truncate(path.c_str(), shrink) != 0) std::abort();
  const long grow = setting("CORVANEX_FAULT_GROW_BY");
  if (grow > 0) {
    const int out = ::open(path.c_str(), O_WRONLY | O_APPEND);
    const std::string bytes(static_cast<std::size_t>(grow), 'G');
    if (out >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(out, bytes.data(), bytes.size());
      ::close(out);
    }
  }
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void log_call(const std::string& line) {
  const char* file = std::getenv("CORVANEX_FAULT_LOG");
  if (file == nullptr || *file == '\0') return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const int out = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(out, text.data(), text.size());
  ::close(out);
}

// The handlers the program installs, each called through one of the library's, which counts
// the signals it has handled.
std::atomic<long> handled[65];
void (*program_handlers[65])(int) = {};

long handled_count(int number) {
  return handled[number].load();
}

void counted_handler(int number) {
  if (number > 0 && number < 65 && program_handlers[number] != nullptr)
    program_handlers[number](number);
  if (number > 0 && number < 65) ++handled[number];
}

bool stopping() {
  static const bool set = std::getenv("CORVANEX_FAULT_STOP_AT") != nullptr;
  return set;
}

// The named point CORVANEX_FAULT_STOP_AT, if `line` (a call about to be made) is it.
void maybe_stop(const std::string& line) {
  static const std::string point = [] {
    const char* value = std::getenv("CORVANEX_FAULT_STOP_AT");
    return value == nullptr ? std::string() : std::string(value);
  }();
  if (point.empty()) return;
  const std::size_t first = point.find(':');
  const std::size_t last = point.rfind(':');
  if (first == std::string::npos || last == first) std::abort();  // no test passes without it
  const std::string kind = point.substr(0, first) + " ";
  const std::string text = point.substr(first + 1, last - first - 1);
  static std::atomic<long> seen{0};
  // A TEXT ending in "$" holds at the line's end alone.
  const bool at_end = !text.empty() && text.back() == '$';
  const std::string wanted = at_end ? text.substr(0, text.size() - 1) : text;
  const bool holds = at_end
                         ? line.size() >= wanted.size() &&
                               line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0
                         : line.find(wanted) != std::string::npos;
  if (line.compare(0, kind.size(), kind) != 0 || !holds) return;
  if (++seen != std::atol(point.c_str() + last + 1)) return;
  log_call("stop " + line);
  const long signal = setting("CORVANEX_FAULT_STOP_SIGNAL");
  const int number = signal > 0 && signal < 65 ? static_cast<int>(signal) : SIGKILL;
  if (number == SIGSTOP) {
    // Sent to this thread, which takes it before it returns to the call: every thread is
    // stopped at once, this one before the call. (Sent to the process, another thread may take
    // it, and this one goes on to the call meanwhile.)
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGSTOP);
    return;
  }
  ::kill(::getpid(), number);
  // The signal goes to a thread that does not block it, maybe not this one: the call waits
  // until the program's handler has run, so that the stop comes at this point and no later.
  for (int waited = 0; handled_count(number) == 0 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A call that puts data on the disk or names a file: logged, and perhaps the named point.
void before_call(const std::string& line) {
  log_call(line);
  maybe_stop(line);
}

// A name relative to a folder descriptor, as a path.
std::string path_at(int folder, const char* name) {
  if (name[0] == '/' || folder == AT_FDCWD) return name;
  return path_of(folder) + "/" + name;
}

bool marked_path(const std::string& path) {
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  return marked != nullptr && *marked != '\0' && path.find(marked) != std::string::npos;
}

// CORVANEX_FAULT_KEEP_FILES: `path` is a file that cannot be removed or renamed.
bool kept_file(const std::string& path) {
  return setting("CORVANEX_FAULT_KEEP_FILES") > 0 && marked_path(path);
}

// A rename of `from` about to be made: slowed, or refused (false, errno set).
bool may_rename(const std::string& from) {
  const long delay = setting("CORVANEX_FAULT_RENAME_DELAY_MS");
  if (delay > 0 && marked_path(from)) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (!kept_file(from)) return true;
  errno = EPERM;
  return false;
}

// A FIFO in place of the file at `path`. After a while, a reader that has not let go of it is
// one whose open waits for a writer: it is logged and given one, so that the program ends.
void swap_for_fifo(const std::string& path) {
  // Made beside it and renamed over it: a look at the name from another thread meanwhile (the
  // read-ahead's open can come first) finds the file or the FIFO, never nothing.
  const std::string fifo = path + ".swap";
  if (::mkfifo(fifo.c_str(), 0644) != 0 || ::rename(fifo.c_str(), path.c_str()) != 0) std::abort();
  std::thread([path] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return;  // no reader: none waited
    log_call("blocked " + path);
    ::close(writer);
  }).detach();
}

// Removes the folder at `path` and the files in it, through the calls the program itself would
// reach (none of them looked at here but unlinkat, which lets these through).
void remove_folder(const std::string& path) {
  static const auto open_real = real<int (*)(int, const char*, int, ...)>("openat");
  const int fd = open_real(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) std::abort();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && ::unlinkat(::dirfd(listing), name.c_str(), 0) != 0)
      std::abort();
  }
  ::closedir(listing);
  if (::rmdir(path.c_str()) != 0) std::abort();
  log_call("removed " + path);
}

// True the first time `path` is seen by the caller that keeps `seen`.
bool first_time(std::set<std::string>& seen, std::mutex& mutex, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  return seen.insert(path).second;
}

// After a name was made at `path`: where it is the Nth of a file of the tool's own, the two
// interruptions come now, while the name is there.
void after_naming(const std::string& path) {
  static const long at = setting("CORVANEX_FAULT_SIGNAL_AT");
  if (at <= 0 || path.compare(path.rfind('/') + 1, 4, ".cvx") != 0) return;
  static std::atomic<long> named{0};
  if (++named != at) return;
  log_call("signalled " + path);
  ::kill(::getpid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(::getpid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

// After an open of a pipe found no reader: where the pipe is the marked one, its wait is the
// point the test waits for. Keeps errno for the caller.
void after_no_reader(int folder, const char* name) {
  const int saved = errno;
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  if (marked != nullptr && *marked != '\0' &&
      path_at(folder, name).find(marked) != std::string::npos)
    tell_ready();
  errno = saved;
}

// Called before each openat; false when it must fail (errno set).
bool before_open(int folder, const char* name, int flags) {
  const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  if (!nameless && (flags & O_CREAT) != 0 && stopping())
    maybe_stop("create " + path_at(folder, name));
  if (nameless && setting("CORVANEX_FAULT_NO_NAMELESS") > 0) {
    log_call("nameless refused");
    errno = EOPNOTSUPP;
    return false;
  }
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  if (!nameless && (flags & O_DIRECTORY) != 0) {
    const std::string path = path_at(folder, name);
    if (setting("CORVANEX_FAULT_LOG_FOLDERS") > 0) log_call("open " + path);
    static std::mutex mutex;
    static std::set<std::string> removed;
    if (setting("CORVANEX_FAULT_REMOVE_FOLDER") > 0 && marked != nullptr && *marked != '\0' &&
        path.find(marked) != std::string::npos && first_time(removed, mutex, path))
      remove_folder(path);
    return true;
  }
  if (setting("CORVANEX_FAULT_SWAP_FIFO") <= 0 || marked == nullptr || *marked == '\0' ||
      (flags & O_ACCMODE) != O_RDONLY)
    return true;
  const std::string path = path_at(folder, name);
  if (path.find(marked) == std::string::npos) return true;
  static std::mutex mutex;
  static std::set<std::string> swapped;
  std::lock_guard<std::mutex> lock(mutex);
  if (swapped.insert(path).second) swap_for_fifo(path);
  return true;
}

// The mode an open passes after its flags, where they create a file.
mode_t mode_of(int flags, va_list arguments) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(arguments, int));
}

// A look at a file by name: logged where asked, and perhaps the named point.
void looked_at(int folder, const char* name) {
  static const bool logged = setting("CORVANEX_FAULT_LOG_STATS") > 0;
  if (!logged && !stopping()) return;
  const std::string line = "stat " + path_at(folder, name);
  if (logged) log_call(line);
  maybe_stop(line);
}

}  // namespace

extern "C" {

int openat(int folder, const char* name, int flags, ...) {
  const OwnCalls own;
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (!before_open(folder, name, flags)) return -1;
  static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
  const int fd = next(folder, name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) after_naming(path_at(folder, name));
  if (fd < 0 && errno == ENXIO) after_no_reader(folder, name);
  return fd;
}

int openat64(int folder, const char* name, int flags, ...) {
  const OwnCalls own;
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (!before_open(folder, name, flags)) return -1;
  static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
  const int fd = next(folder, name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) after_naming(path_at(folder, name));
  if (fd < 0 && errno == ENXIO) after_no_reader(folder, name);
  return fd;
}

void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  static const long allowed = setting("CORVANEX_FAULT_LARGE_ALLOCATIONS");
  static std::atomic<long> large{0};
  if (allowed >= 0 && size >= (std::size_t{1} << 20) && ++large > allowed) return nullptr;
  static const long on_threads = setting("CORVANEX_FAULT_THREAD_ALLOCATIONS");
  static std::atomic<long> threaded{0};
  if (on_threads >= 0 && own_calls == 0 && ::gettid() != ::getpid() && ++threaded > on_threads)
    return nullptr;
  return __libc_malloc(size);
}

int mkdirat(int folder, const char* name, mode_t mode) {
  const OwnCalls own;
  if (setting("CORVANEX_FAULT_LOG_FOLDERS") > 0) log_call("mkdir " + path_at(folder, name));
  static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
  return next(folder, name, mode);
}

int mkdir(const char* name, mode_t mode) {
  const OwnCalls own;
  return mkdirat(AT_FDCWD, name, mode);
}

// Only openat2 is looked at; every other call goes on with the arguments it was given (the
// system takes six at most).
long syscall(long number, ...) {
  const OwnCalls own;
  va_list arguments;
  va_start(arguments, number);
  long given[6];
  for (long& argument : given) argument = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_openat2) {
    if (setting("CORVANEX_FAULT_NO_OPENAT2") > 0) {
      log_call("openat2 refused");
      errno = ENOSYS;
      return -1;
    }
    if (setting("CORVANEX_FAULT_LOG_FOLDERS") > 0)
      log_call("openat2 " +
               path_at(static_cast<int>(given[0]), reinterpret_cast<const char*>(given[1])));
  }
  // A rename that never replaces: logged as any rename.
  if (number == SYS_renameat2) {
    const std::string from =
        path_at(static_cast<int>(given[0]), reinterpret_cast<const char*>(given[1]));
    before_call("rename " + from + " " +
                path_at(static_cast<int>(given[2]), reinterpret_cast<const char*>(given[3])));
    if (!may_rename(from)) return -1;
  }
  static const auto next = real<long (*)(long, ...)>("syscall");
  return next(number, given[0], given[1], given[2], given[3], given[4], given[5]);
}

int unlinkat(int folder, const char* name, int flags) {
  const OwnCalls own;
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  if ((flags & AT_REMOVEDIR) != 0 && setting("CORVANEX_FAULT_KEEP_FOLDERS") > 0 &&
      marked != nullptr && *marked != '\0' &&
      path_at(folder, name).find(marked) != std::string::npos) {
    errno = EBUSY;
    return -1;
  }
  if ((flags & AT_REMOVEDIR) == 0 && stopping()) maybe_stop("remove " + path_at(folder, name));
  if ((flags & AT_REMOVEDIR) == 0 && kept_file(path_at(folder, name))) {
    errno = EPERM;
    return -1;
  }
  static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
  return next(folder, name, flags);
}

int fstatat(int folder, const char* name, struct stat* info, int flags) {
  const OwnCalls own;
  looked_at(folder, name);
  static const auto next = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return next(folder, name, info, flags);
}

int fstatat64(int folder, const char* name, struct stat64* info, int flags) {
  const OwnCalls own;
  looked_at(folder, name);
  static const auto next = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return next(folder, name, info, flags);
}

// A handler of the program's own (not SA_SIGINFO) is called through counted_handler.
int sigaction(int number, const struct sigaction* action, struct sigaction* old) {
  const OwnCalls own;
  static const auto next =
      real<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  if (action == nullptr || !stopping() || number <= 0 || number >= 65 ||
      (action->sa_flags & SA_SIGINFO) != 0 || action->sa_handler == SIG_DFL ||
      action->sa_handler == SIG_IGN)
    return next(number, action, old);
  struct sigaction wrapped = *action;
  program_handlers[number] = action->sa_handler;
  wrapped.sa_handler = counted_handler;
  return next(number, &wrapped, old);
}

int fsync(int fd) {
  const OwnCalls own;
  const std::string path = path_of(fd);
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  const char* move = std::getenv("CORVANEX_FAULT_MOVE_AT_FSYNC");
  static std::atomic<bool> moved{false};
  if (move != nullptr && std::strchr(move, ':') != nullptr && marked != nullptr &&
      *marked != '\0' && path.find(marked) != std::string::npos && !moved.exchange(true)) {
    const std::string from(move, std::strchr(move, ':'));
    const std::string to = std::strchr(move, ':') + 1;
    if (::rename(from.c_str(), to.c_str()) != 0) std::abort();
    log_call("moved " + from + " " + to);
  }
  before_call("fsync " + path);
  static const auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

int syncfs(int fd) {
  const OwnCalls own;
  log_call("syncfs");
  static const auto next = real<int (*)(int)>("syncfs");
  return next(fd);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  const OwnCalls own;
  before_call("rename " + path_at(from_folder, from) + " " + path_at(to_folder, to));
  if (!may_rename(path_at(from_folder, from))) return -1;
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  const OwnCalls own;
  before_call("rename " + path_at(from_folder, from) + " " + path_at(to_folder, to));
  if (!may_rename(path_at(from_folder, from))) return -1;
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(from_folder, from, to_folder, to, flags);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  const OwnCalls own;
  if ((flags & AT_EMPTY_PATH) != 0 && setting("CORVANEX_FAULT_NO_EMPTY_PATH_LINK") > 0) {
    log_call("empty path link refused");
    errno = ENOENT;
    return -1;
  }
  before_call("link " + path_at(to_folder, to));
  static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int linked = next(from_folder, from, to_folder, to, flags);
  if (linked == 0) after_naming(path_at(to_folder, to));
  return linked;
}

ssize_t copy_file_range(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length,
                        unsigned flags) {
  const OwnCalls own;
  const char* marked = std::getenv("CORVANEX_FAULT_PATH");
  if (setting("CORVANEX_FAULT_NO_COPY_RANGE") > 0 && marked != nullptr && *marked != '\0' &&
      path_of(in).find(marked) != std::string::npos) {
    errno = EXDEV;
    return -1;
  }
  before_reading(in);
  static const auto next =
      real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("copy_file_range");
  return next(in, in_offset, out, out_offset, length, flags);
}

ssize_t read(int fd, void* buffer, size_t size) {
  const OwnCalls own;
  before_reading(fd);
  static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  const OwnCalls own;
  before_reading(fd);
  static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  const OwnCalls own;
  before_reading(fd);
  static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return next(fd, buffer, size, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
  const OwnCalls own;
  if (whence == SEEK_DATA || whence == SEEK_HOLE) before_reading(fd);
  static const auto next = real<off_t (*)(int, off_t, int)>("lseek");
  return next(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) {
  const OwnCalls own;
  if (whence == SEEK_DATA || whence == SEEK_HOLE) before_reading(fd);
  static const auto next = real<off_t (*)(int, off_t, int)>("lseek64");
  return next(fd, offset, whence);
}

int ioctl(int fd, unsigned long request, ...) {
  const OwnCalls own;
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  // A clone reads the source given as its argument.
  constexpr unsigned long clone_request = 0x40049409UL;  // FICLONE
  if (request == clone_request)
    before_reading(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  static const auto next = real<int (*)(int, unsigned long, void*)>("ioctl");
  return next(fd, request, argument);
}

}  // extern "C"
