// Files written whole on POSIX: where one ends up (links followed to their end), and its
// temporary, a file of the tool's own (nameless where the system allows) in that folder, held
// from the start, given the bits of what it replaces and linked or renamed in at commit (the
// commit's steps are fs/output_file.cpp's); devices and pipes written directly. And files read
// whole: regular files, pipes and standard input.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "fs/platform.h"
#include "fs/posix/posix.h"

namespace fs {

using posix::Descriptor;
using posix::errno_status;

struct OutputFile::State {
  Descriptor fd;
  std::string temporary;  // the temporary's name, while it has one
  // A named temporary is the tool's own: a second interruption removes it.
  std::optional<Unfinished> unfinished;
  mode_t mode = 0;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
  State& state = *state_;
  if (!state.temporary.empty())
    ::unlinkat(place_.folder.handle().fd.get(), state.temporary.c_str(), 0);
}

namespace {

constexpr int most_links = 40;  // as the system follows them

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Splits a path into its folder part ("" for none, "/" for the root) and its last name.
void split(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder.clear();
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// A link at `name` keeps leading where it led: the folder and name it leads to, followed to
// its end.
Status through_links(Folder& folder, std::string& name) {
  for (int followed = 0;; ++followed) {
    struct stat info;
    const int at = folder.handle().fd.get();
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
      return {};
    if (followed == most_links) return errno_status(ELOOP);
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (length < 0) return errno_status(errno);
    target.resize(static_cast<std::size_t>(length));
    std::string part;
    split(target, part, name);
    if (name.empty() || is_dot_name(name)) return errno_status(EISDIR);
    if (part.empty()) continue;
    Result<Folder> next = part[0] == '/' ? Folder::open(part.c_str()) : folder.open_path(part);
    if (!next.ok()) return next.status();
    folder = std::move(*next);
  }
}

// Waits for a pipe's reader (a pipe opened for writing waits for one), giving way to an
// interruption.
Status open_pipe(int folder, const std::string& name, Descriptor& fd) {
  for (;;) {
    fd.reset(posix::open_at(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid()) return {};
    if (errno != ENXIO) return errno_status(errno);
    if (interrupted()) return errno_status(EINTR);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Status OutputFile::open(const Folder& folder, const std::string& name, Links links) {
  State& state = *state_;
  Result<Folder> here = folder.open_path(".");
  if (!here.ok()) return here.status();
  place_.folder = std::move(*here);
  place_.name = name;
  if (links == Links::follow) {
    Status followed = through_links(place_.folder, place_.name);
    if (!followed.ok()) return followed;
  }
  const int at = place_.folder.handle().fd.get();
  struct stat info;
  const bool exists = ::fstatat(at, place_.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return errno_status(errno);
  if (exists && links == Links::refuse && S_ISLNK(info.st_mode))
    return Status::failure(ErrorKind::link, "it is a link, which is not followed");
  if (exists && links == Links::refuse && !S_ISREG(info.st_mode))
    return Status::failure(ErrorKind::not_a_file, "not a regular file");
  if (exists && S_ISDIR(info.st_mode)) return errno_status(EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    // A pipe or a device: written directly, and opened only at commit (a pipe waits for its
    // reader); whether it can be written is asked now.
    place_.direct = true;
    if (::faccessat(at, place_.name.c_str(), W_OK, AT_EACCESS) != 0) return errno_status(errno);
    return {};
  }
  place_.replaces = exists;
  if (exists) place_.replaced = id_of(info);
  // The bits a new file would get, or those of the file it replaces.
  state.mode = exists ? (info.st_mode & 07777) : (0666 & ~posix::creation_mask());
  return posix::create_temporary(place_.folder, 0600, state.fd, state.temporary, state.unfinished);
}

const std::string& OutputFile::temporary() const {
  return state_->temporary;
}

Status OutputFile::open_typed(const char* path) {
  std::string part, name;
  split(path, part, name);
  if (name.empty()) return errno_status(EISDIR);
  const Result<Folder> folder = Folder::open(part.empty() ? "." : part.c_str());
  if (!folder.ok()) return folder.status();
  return open(*folder, name);
}

namespace platform {

Status check_open(const OutputFile::State& file) {
  if (!file.fd.valid()) return errno_status(EBADF);
  return {};
}

Status write_all(OutputFile::State& file, const char* data, std::size_t size) {
  return posix::write_all(file.fd.get(), data, size);
}

Status flush(OutputFile::State& file) {
  if (::fsync(file.fd.get()) != 0) return errno_status(errno);
  return {};
}

Status seal(OutputFile::State& file) {
  if (::fchmod(file.fd.get(), file.mode) != 0) return errno_status(errno);
  return flush(file);
}

Status take_name(OutputFile::State& file, const Folder& folder, const std::string& name) {
  // Held from before it takes the name, where this process holds the name's lock.
  posix::hold_if_locked(folder, name, file.fd.get());
  Status placed =
      posix::place_temporary(file.fd.get(), folder, file.temporary, name, file.unfinished);
  // Placed or removed: nothing of the tool's own is left at the temporary's name.
  file.unfinished.reset();
  return placed;
}

Status close(OutputFile::State& file) {
  return file.fd.close();
}

Status write_direct(OutputFile::State& file, const Folder& folder, const std::string& name,
                    const std::string& bytes) {
  const int at = folder.handle().fd.get();
  struct stat info;
  const bool pipe = ::fstatat(at, name.c_str(), &info, 0) == 0 && S_ISFIFO(info.st_mode);
  Status status = pipe ? open_pipe(at, name, file.fd) : Status{};
  if (!pipe) {
    file.fd.reset(posix::open_at(at, name.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.fd.valid()) status = errno_status(errno);
  }
  if (status.ok())
    status = posix::write_all(file.fd.get(), bytes.data(), bytes.size(), posix::at_position,
                              posix::WhenFull::wait);
  const Status closed = file.fd.close();
  return status.ok() ? closed : status;
}

}  // namespace platform

Status lock_file_shared(const char* path, Folder& holder) {
  std::string part, name;
  split(path, part, name);
  if (name.empty()) return {};
  Result<Folder> folder = Folder::open(part.empty() ? "." : part.c_str());
  // What cannot be reached is told by the read that follows.
  if (!folder.ok()) return {};
  Folder at = std::move(*folder);
  if (!through_links(at, name).ok()) return {};
  Status status = posix::lock_name_shared(at, name);
  if (status.ok()) holder = std::move(at);
  return status;
}

bool is_standard_output(const char* path) {
  const posix::Reach at = posix::reach(path);
  struct stat named;
  struct stat out;
  return at.status.ok() && ::fstatat(at.folder, at.name.c_str(), &named, 0) == 0 &&
         ::fstat(1, &out) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

struct InputFile::State {
  posix::Descriptor fd;
  std::uint64_t size = 0;
  bool stream = false;  // a pipe or a terminal: read as it comes, giving way to an interruption
  bool heard = false;   // a stream has given something, or told its end
};

InputFile::InputFile() : state_(std::make_unique<State>()) {}
InputFile::~InputFile() = default;

Status InputFile::open(const Folder& folder, const std::string& name) {
  struct stat info;
  Status opened = posix::open_regular(name, state_->fd, info, folder.handle().fd.get());
  if (!opened.ok()) return opened;
  state_->size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

Status InputFile::open_listed(const Folder& folder, const std::string& name) {
  struct stat info {};
  Status opened = posix::open_listed_regular(name, state_->fd, info, folder.handle().fd.get());
  if (!opened.ok()) return opened;
  state_->size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

Status InputFile::open_typed(const char* path) {
  State& state = *state_;
  const std::string typed(path);
  if (typed == "-") {
    state.fd.reset(::fcntl(0, F_DUPFD_CLOEXEC, 3));
  } else {
    const posix::Reach at = posix::reach(typed);
    if (!at.status.ok()) return at.status;
    // Never waits for a pipe's writer here: a read waits, and gives way to an interruption.
    state.fd.reset(posix::open_at(at.folder, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!state.fd.valid()) return errno_status(errno);
  struct stat info;
  if (::fstat(state.fd.get(), &info) != 0) return errno_status(errno);
  if (S_ISDIR(info.st_mode)) return errno_status(EISDIR);
  state.stream = !S_ISREG(info.st_mode);
  state.size = state.stream ? 0 : static_cast<std::uint64_t>(info.st_size);
  if (state.stream) ::fcntl(state.fd.get(), F_SETFL, ::fcntl(state.fd.get(), F_GETFL) | O_NONBLOCK);
  return {};
}

std::uint64_t InputFile::size() const {
  return state_->size;
}

Status InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
  State& state = *state_;
  // A pipe that has not had a writer yet reads as ended: its first bytes, or its end, are
  // waited for first.
  while (state.stream && !state.heard) {
    if (interrupted()) return errno_status(EINTR);
    struct pollfd ready = {state.fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) state.heard = true;
  }
  for (;;) {
    const ssize_t read = ::read(state.fd.get(), buffer, size);
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !state.stream) return errno_status(errno);
    if (interrupted()) return errno_status(EINTR);
    struct pollfd ready = {state.fd.get(), POLLIN, 0};
    ::poll(&ready, 1, 100);
  }
}

}  // namespace fs
