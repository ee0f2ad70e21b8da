// What the POSIX sources of the file-system layer share: errno as a Status, a descriptor that
// closes itself, opens that wait for a descriptor where the process has none left, what an open
// Folder holds, and what they ask of the sources of one system (fs/linux/).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "fs/fs.h"

namespace fs::posix {

// The kind and the system's text for an errno value.
Status errno_status(int error);

// Closes a descriptor on every way out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes it now, with what the close tells (a write that failed late, on a network).
  Status close();

 private:
  int fd_;
};

// openat; where the process has no descriptor left (EMFILE, ENFILE), it waits for one to be
// closed and tries again, but only while another thread holds descriptors that it will give back
// without waiting itself (see Lending); otherwise, or once an interruption came, -1 with errno
// as openat left it.
[[nodiscard]] int open_at(int folder, const char* name, int flags, mode_t mode = 0);

// Marks the calling thread, for its scope, as one whose descriptors opened meanwhile are given
// back when the scope ends, whatever the other threads do (a copy, a read ahead): only such a
// thread, while it is not waiting for a descriptor itself, is worth another's wait.
class Lending {
 public:
  Lending();
  ~Lending();
  Lending(const Lending&) = delete;
  Lending& operator=(const Lending&) = delete;
};
// The threads that wait for a descriptor now: those whose open found none and found another
// thread worth waiting for (not those that looked and fail at once).
int waiting_for_descriptors();

// Where a path leads, for the *at calls: a folder and a name within it. A path that the system
// takes in one call is used as it is, against `base`; a longer one is reached one stretch at a
// time, each stretch opened from the folder the one before it reached, so that a path of any
// length works.
struct Reach {
  Descriptor holder;  // the folder that had to be opened on the way, if any
  int folder = AT_FDCWD;
  std::string name;
  Status status;
};
[[nodiscard]] Reach reach(const std::string& path, int base = AT_FDCWD);

// Opens the regular file at `path` (against `base`) for reading, with what fstat tells of it.
// Its type is checked before the open, so that a pipe or a device is never opened (an open
// would wake a writer waiting on a pipe), and again after it, against a swap in between;
// O_NONBLOCK so that even then no open waits.
Status open_regular(const std::string& path, Descriptor& in, struct stat& info,
                    int base = AT_FDCWD);
// As open_regular, for a path a listing told a regular file: opened at once, without the look
// before (the listing's type stands for it), a link there now refused by the open; its type
// checked after the open. Where that open fails, the path is opened as open_regular opens it,
// so that what is told of a file changed since it was listed is what open_regular tells.
Status open_listed_regular(const std::string& path, Descriptor& in, struct stat& info, int base);

// What write_all does where a descriptor cannot take more now (EAGAIN).
enum class WhenFull {
  fail,
  wait,  // polls for room, giving way to an interruption (a pipe whose reader is slow)
};
// Writes all of `data` to `fd`, through EINTR: at its position, or from `offset` with pwrite.
constexpr off_t at_position = -1;
Status write_all(int fd, const char* data, std::size_t size, off_t offset = at_position,
                 WhenFull full = WhenFull::fail);

// The process's file-creation mask, read once.
mode_t creation_mask();

// Copies `length` bytes at `offset` of `in` to the same offset of `out` through a buffer; fewer
// bytes than asked for means the source shrank (`changed`). `watch` (if given) may end it
// between blocks (`interrupted`).
Status read_write_range(int in, int out, off_t offset, off_t length, const CopyWatch* watch);
Status shrank();
Status stopped();
// True when `watch` asks the copy to end.
inline bool stop_asked(const CopyWatch* watch) {
  return watch != nullptr && watch->stop_requested();
}
// Tells `watch` (if given) that `count` more bytes are written.
inline void tell_bytes(const CopyWatch* watch, off_t count) {
  if (watch != nullptr && count > 0) watch->on_bytes(static_cast<std::uint64_t>(count));
}

// How a temporary is named: as any file of the tool's own, or as one that a later process can
// tell for a leftover of a process that has ended (see remove_left_temporaries).
enum class Naming { plain, owned };
// A file of the tool's own in `to`, opened for writing, under a short name of its own
// (`temporary`, which the caller removes or renames), made with exclusive create. Each name is
// held in `under_way` before it is made, so that a second interruption at any moment removes it.
Status create_named(const Folder& to, mode_t mode, Descriptor& fd, std::string& temporary,
                    std::optional<Unfinished>& under_way, Naming naming = Naming::plain);
// As create_named, but nameless where the system has such files (`temporary` then empty). Given
// its place with `place_temporary`.
Status create_temporary(const Folder& to, mode_t mode, Descriptor& fd, std::string& temporary,
                        std::optional<Unfinished>& under_way, Naming naming = Naming::plain);
// Puts the temporary `fd` (named `temporary`, or nameless) in `to` as `name`, replacing what is
// there. A nameless one's name of its own is held in `under_way` before it is made.
Status place_temporary(int fd, const Folder& to, std::string& temporary, const std::string& name,
                       std::optional<Unfinished>& under_way, Naming naming = Naming::plain);
// An owned temporary's name: ".cvxr" and digits.
std::string owned_temporary_name();
// Holds the temporary `fd` (flock) until it is closed, from before it has a name or, made at its
// name, before it holds a byte: a later process does not take it for a leftover.
void hold_temporary(int fd);

// ---- What one system's sources (fs/linux/) give the POSIX ones.
namespace system {

// Flags that open a folder only to reach what is in it.
int search_flags();
// Copies the `size` bytes of the regular file `in` (described by `source`) into the empty file
// `out`: cloned or copied in the kernel where it can, holes kept; `watch` as for
// read_write_range. `clone_refused_from` is the destination folder's (Folder::Handle).
Status copy_contents(int in, int out, const struct stat& source, const CopyWatch* watch,
                     std::atomic<dev_t>& clone_refused_from);
// Starts writing what was written to `fd` (`size` bytes) to the disk, without waiting for it,
// where that is cheap; the file system's one flush at the end puts it there in any case.
void start_write_back(int fd, off_t size);
// Puts what was written on the file system of `folder` on stable storage.
Status flush_file_system(int folder);
// A nameless file in `folder` for writing, or -1 with errno where the system has none.
[[nodiscard]] int open_nameless(int folder, mode_t mode);
// Gives the nameless `fd` the name `name` in `folder` (which must be free).
Status name_nameless(int fd, int folder, const std::string& name);
// Opens the folder at `path` (relative, names joined by "/") beneath the folder `base` in one
// step, the system following each link on the way only as far as it stays beneath `base`; -1
// with errno otherwise. ENOSYS where the system cannot tell for this path (no such call, a
// filter that forbids it, an absolute link, a path too long, or one that leads out of `base`):
// the caller then judges the folder it reaches by its identity.
int open_folder_beneath(int base, const std::string& path);
// The same with no link followed at all; ELOOP where there is one on the way.
int open_folder_below(int base, const std::string& path);
// Asks the system to read the file's bytes ahead.
void read_ahead(int fd);
// Renames `from` to `to` in `folder` only where nothing holds `to`, in one step; -1 with errno
// otherwise: EEXIST where something does, EINVAL where the system cannot rename so.
int rename_no_replace(int folder, const char* from, const char* to);
// A lock named `key` that the system drops when the descriptor returned is closed or the process
// ends; -1 with EADDRINUSE (or another errno) where it is held.
[[nodiscard]] int hold_named_lock(const std::string& key);
VolumeTraits volume_traits(int folder);
unsigned usable_processors();
std::size_t descriptors_open();
// Where the address space is limited, threads and heaps sized to fit it (before any thread).
void fit_address_space();
// See fs::room_for_a_thread and fs::address_space_limited.
bool room_for_a_thread();
bool address_space_limited();

}  // namespace system
}  // namespace fs::posix

namespace fs::posix {

// The lock of a name that a folder holds (Folder::lock_name), with the files it holds there.
struct NameLock;
// Holds the regular file at `name` in `folder` shared, as a reader: fails with `busy` while a
// run or an update holds the name; kept while the folder is open. Nothing there: nothing held.
Status lock_name_shared(const Folder& folder, const std::string& name);
// Where this process holds the name `name` in `folder` (lock_name), the file `fd`, which is
// about to take that name, is held too from now on.
void hold_if_locked(const Folder& folder, const std::string& name, int fd);

}  // namespace fs::posix

namespace fs {

// What a Folder holds on POSIX beside its identity and path.
struct Folder::Handle {
  posix::Descriptor fd;
  // A source device from which the system refused to clone a file into this folder: every copy
  // of a run goes into one folder, so the clone is not tried again from there.
  mutable std::atomic<dev_t> clone_refused_from{static_cast<dev_t>(-1)};
  mutable std::shared_ptr<posix::NameLock> name_lock;  // Folder::lock_name's
};

}  // namespace fs
