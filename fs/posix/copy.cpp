// The file copy on POSIX: the source opened from its held folder, the target created afresh in
// the held output folder (so nothing is written through a link or into a file another name
// shares), the bytes copied by what the system does best (fs/linux/), the source's bits and
// times given to the copy.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "fs/posix/posix.h"
#include "fs/temporary_name.h"

namespace fs {

using posix::Descriptor;
using posix::errno_status;

namespace posix {
namespace {

Status not_regular() {
  return Status::failure(ErrorKind::not_a_file, "not a regular file");
}

}  // namespace

Status shrank() {
  return of_side(Status::failure(ErrorKind::changed, "the file shrank while it was copied"),
                 CopySide::source);
}

Status open_regular(const std::string& path, Descriptor& in, struct stat& info, int base) {
  const Reach at = reach(path, base);
  if (!at.status.ok()) return at.status;
  if (::fstatat(at.folder, at.name.c_str(), &info, 0) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  in.reset(open_at(at.folder, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno_status(errno);
  if (::fstat(in.get(), &info) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  return {};
}

Status open_listed_regular(const std::string& path, Descriptor& in, struct stat& info, int base) {
  const Reach at = reach(path, base);
  if (at.status.ok())
    in.reset(open_at(at.folder, at.name.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!in.valid()) return open_regular(path, in, info, base);
  if (::fstat(in.get(), &info) != 0) return errno_status(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  return {};
}

Status stopped() {
  return Status::failure(ErrorKind::interrupted, "interrupted");
}

Status read_write_range(int in, int out, off_t offset, off_t length, const CopyWatch* watch) {
  // Made for this copy (the kernel copies most files without one), and a failure to get it is
  // an error like any other.
  constexpr std::size_t buffer_size = 1 << 18;
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return Status::failure(ErrorKind::no_resources, "not enough memory");
  while (length > 0) {
    if (stop_asked(watch)) return stopped();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(buffer_size)));
    const ssize_t got = ::pread(in, buffer.get(), wanted, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return of_side(errno_status(errno), CopySide::source);
    }
    if (got == 0) return shrank();
    Status written = write_all(out, buffer.get(), static_cast<std::size_t>(got), offset);
    if (!written.ok()) return of_side(written, CopySide::copy);
    tell_bytes(watch, got);
    offset += got;
    length -= got;
  }
  return {};
}

Status create_named(const Folder& to, mode_t mode, Descriptor& fd, std::string& temporary,
                    std::optional<Unfinished>& under_way, Naming naming) {
  const int folder = to.handle().fd.get();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = naming == Naming::owned ? owned_temporary_name() : temporary_name();
    under_way.emplace(to, temporary);
    fd.reset(open_at(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid()) {
      if (naming == Naming::owned) hold_temporary(fd.get());
      return {};
    }
    const int error = errno;
    under_way.reset();  // the name is another's, or nothing was made
    if (error != EEXIST) {
      temporary.clear();
      return errno_status(error);
    }
  }
  temporary.clear();
  return errno_status(EEXIST);
}

Status create_temporary(const Folder& to, mode_t mode, Descriptor& fd, std::string& temporary,
                        std::optional<Unfinished>& under_way, Naming naming) {
  temporary.clear();
  fd.reset(system::open_nameless(to.handle().fd.get(), mode));
  if (fd.valid()) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
    return errno_status(errno);
  return create_named(to, mode, fd, temporary, under_way, naming);
}

Status place_temporary(int fd, const Folder& to, std::string& temporary, const std::string& name,
                       std::optional<Unfinished>& under_way, Naming naming) {
  const int folder = to.handle().fd.get();
  if (temporary.empty()) {
    // A nameless file gets a short name of its own first, then takes its place at once; the
    // name is held before it is made, so that a second interruption between the two removes it,
    // and an owned one is held before it has a name, so that no later process removes it.
    if (naming == Naming::owned) hold_temporary(fd);
    for (int attempt = 0;; ++attempt) {
      const std::string candidate =
          naming == Naming::owned ? owned_temporary_name() : temporary_name();
      under_way.emplace(to, candidate);
      Status named = system::name_nameless(fd, folder, candidate);
      if (named.ok()) {
        temporary = candidate;
        break;
      }
      under_way.reset();
      if (named.kind != ErrorKind::exists || attempt >= 100) return named;
    }
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    Status failed = errno_status(errno);
    ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    return failed;
  }
  temporary.clear();
  return {};
}

}  // namespace posix

namespace {

// Creates the target afresh: an old file, read-only file or link there is removed first, so the
// copy never writes through a link or into a file that another name shares.
// With `exclusive`, only at a free name.
int create_target(int folder, const char* name, mode_t bits, bool exclusive, int& error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = posix::open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST || exclusive) return -1;
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
      error = errno;
      return -1;
    }
  }
  return -1;
}

// The source's bits, those that make a program run as its owner or group only where the copy
// has the same (as cp -p keeps them), and its times.
Status finish_target(int out, const struct stat& source, mode_t created_with) {
  mode_t bits = source.st_mode & 07777;
  if ((bits & (S_ISUID | S_ISGID)) != 0) {
    struct stat copy;
    if (::fstat(out, &copy) != 0) return errno_status(errno);
    if (copy.st_uid != source.st_uid) bits &= static_cast<mode_t>(~S_ISUID);
    if (copy.st_gid != source.st_gid) bits &= static_cast<mode_t>(~S_ISGID);
  }
  // Created with the plain bits: only where the mask took some away, or there are more, must
  // they be set again.
  if (bits != (created_with & ~posix::creation_mask()) && ::fchmod(out, bits) != 0)
    return errno_status(errno);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out, times) != 0) return errno_status(errno);
  return {};
}

FileId id_of_open(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The renames of a whole copy's temporary to its name. A nameless one is linked at a free name
// at once (one step, and never a name of its own to leave behind); over a name taken, it is
// named first and renamed.
class Renames final : public NameTaker {
 public:
  Renames(int out, const Folder& to, std::string& temporary, const std::string& name,
          std::optional<Unfinished>& under_way)
      : out_(out), to_(to), temporary_(temporary), name_(name), under_way_(under_way) {}
  Status take_if_free() override {
    const int folder = to_.handle().fd.get();
    if (temporary_.empty()) return posix::system::name_nameless(out_, folder, name_);
    if (posix::system::rename_no_replace(folder, temporary_.c_str(), name_.c_str()) == 0) return {};
    // A file system without such a rename cannot tell: as if something were there.
    return errno_status(errno == EINVAL ? EEXIST : errno);
  }
  Status take_over() override {
    return posix::place_temporary(out_, to_, temporary_, name_, under_way_, posix::Naming::owned);
  }
  bool one_step() const override { return true; }

 private:
  int out_;
  const Folder& to_;
  std::string& temporary_;
  const std::string& name_;
  std::optional<Unfinished>& under_way_;
};

// Puts a whole copy at its name, through the watch where there is one.
Status take_name(int out, const Folder& to, std::string& temporary, const std::string& name,
                 std::optional<Unfinished>& under_way, CopyWatch* watch) {
  Renames renames(out, to, temporary, name, under_way);
  if (watch == nullptr) return renames.take_over();
  return watch->place(id_of_open(out), renames);
}

}  // namespace

Status copy_file(const Folder& from, const std::string& name, const Folder& to,
                 const std::string& new_name, Replace replace, CopyWatch* watch) {
  // Both files are closed before this returns, whatever any other thread does.
  const posix::Lending lending;
  Descriptor in;
  struct stat info {};  // the analyzer cannot see that open_regular fills it when it succeeds
  Status opened = posix::open_regular(name, in, info, from.handle().fd.get());
  if (!opened.ok()) return of_side(opened, CopySide::source);
  if (watch != nullptr)
    watch->on_source(
        static_cast<std::uint64_t>(info.st_size),
        {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});

  const int folder = to.handle().fd.get();
  const mode_t bits = info.st_mode & 0777;
  Descriptor out;
  std::string temporary;  // a whole copy's own name, until it takes its place
  // A second interruption removes what is left of a copy under way: its name is registered
  // before anything is made at it.
  std::optional<Unfinished> under_way;
  if (replace == Replace::whole) {
    // Nameless where the system has such files: linked at its name when whole, it takes one
    // change of the folder where a named one takes two (its creation and its rename), and
    // the copies of one folder wait on each other for every change.
    Status created =
        posix::create_temporary(to, bits, out, temporary, under_way, posix::Naming::owned);
    if (!created.ok()) return of_side(created, CopySide::copy);
  } else {
    under_way.emplace(to, new_name);
    int error = 0;
    out.reset(create_target(folder, new_name.c_str(), bits, replace == Replace::exclusive, error));
    if (!out.valid()) {
      under_way.reset();  // nothing of its own is there (an exclusive name may be another's)
      return of_side(errno_status(error), CopySide::copy);
    }
  }
  Status status = posix::system::copy_contents(in.get(), out.get(), info, watch,
                                               to.handle().clone_refused_from);
  if (status.ok()) status = finish_target(out.get(), info, bits);
  // The bytes on their way to the disk (one flush of the file system puts them there), and a
  // whole copy then at its name: nothing torn is ever there.
  if (status.ok()) posix::system::start_write_back(out.get(), info.st_size);
  if (status.ok() && replace == Replace::whole)
    status = take_name(out.get(), to, temporary, new_name, under_way, watch);
  const Status closed = out.close();
  if (status.ok()) status = closed;
  // What is not told of the source is of the copy: its bytes, times, flush, name and close.
  status = of_side(status, CopySide::copy);
  if (!status.ok()) {
    if (replace != Replace::whole) ::unlinkat(folder, new_name.c_str(), 0);
    if (!temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
  }
  return status;
}

}  // namespace fs
