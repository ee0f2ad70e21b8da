// The process on POSIX: its standard streams at their lowest level, interruptions by signal
// (and what a second one removes before the process ends), its arguments, and the descriptors
// it may hold.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "fs/platform.h"
#include "fs/posix/posix.h"

namespace fs {

void prepare_standard_streams() {
  // Descriptors are handed out lowest first: a closed 1 would go to the first file opened, and
  // every line meant for stdout would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  posix::creation_mask();  // read while no other thread runs
  posix::system::fit_address_space();
}

bool arguments_as_text(int argc, char** argv, std::vector<std::string>& arguments,
                       std::size_t& invalid) {
  // Names are bytes here, whatever they hold.
  arguments.assign(argv, argv + argc);
  invalid = 0;
  return true;
}

namespace platform {

const char* line_end() {
  return "\n";
}

bool is_terminal(Stream stream) {
  return ::isatty(stream == Stream::out ? 1 : 2) != 0;
}

int terminal_columns(Stream stream) {
  struct winsize size = {};
  if (::ioctl(stream == Stream::out ? 1 : 2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool terminal_erases_line(Stream) {
  // Every terminal that terminfo knows but the dumb one has el (ESC [ K); with no TERM at all
  // nothing is known of it.
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

Status write(Stream stream, const char* data, std::size_t size) {
  return posix::write_all(stream == Stream::out ? 1 : 2, data, size);
}

}  // namespace platform

namespace {

std::atomic<int> interruptions{0};
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

// The files under way that a second interruption removes: slots a handler can read without a
// lock. A slot is free (0), being filled or emptied (1), or held (2).
struct UnfinishedSlot {
  std::atomic<int> state{0};
  int folder = -1;
  char name[256] = {};
};
constexpr int slot_count = 256;
UnfinishedSlot unfinished_slots[slot_count];

void remove_unfinished() {
  for (UnfinishedSlot& slot : unfinished_slots)
    if (slot.state.load() == 2) ::unlinkat(slot.folder, slot.name, 0);
}

void on_interruption(int signal_number) {
  if (interruptions.fetch_add(1) == 0) {
    first_signal.store(signal_number);
    return;
  }
  // The second one: what is under way is removed, then the default action, at once.
  remove_unfinished();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

Unfinished::Unfinished(const Folder& folder, const std::string& name) {
  if (name.empty() || name.size() >= sizeof(UnfinishedSlot::name)) return;
  for (int i = 0; i < slot_count; ++i) {
    int free = 0;
    UnfinishedSlot& slot = unfinished_slots[i];
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    slot.folder = folder.handle().fd.get();
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(2);
    slot_ = i;
    return;
  }
}

Unfinished::~Unfinished() {
  if (slot_ >= 0) unfinished_slots[slot_].state.store(0);
}

void watch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : watched) ::sigaction(signal_number, &action, nullptr);
}

bool interrupted() {
  return interruptions.load() != 0;
}

int interruption_exit_status() {
  const int signal_number = first_signal.load();
  return 128 + (signal_number != 0 ? signal_number : SIGINT);
}

void keep_interruptions_away() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : watched) sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

std::size_t descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // As much as the system lets the process have: the soft limit is only a default.
  constexpr rlim_t enough = 1 << 20;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? enough : std::min(limit.rlim_max, enough);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    struct rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? enough : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t descriptors_open() {
  return posix::system::descriptors_open();
}

void make_room_for_descriptors(std::size_t count) {
  // A descriptor numbered `count - 1` grows the table to hold it; the table keeps its size when
  // the descriptor is closed.
  if (count < 2) return;
  const int high = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high < 0) {
    // No standard error to copy: any descriptor does.
    const int any = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    const int copy = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (copy >= 0) ::close(copy);
    ::close(any);
    return;
  }
  ::close(high);
}

bool room_for_a_thread() {
  return posix::system::room_for_a_thread();
}

bool address_space_limited() {
  return posix::system::address_space_limited();
}

unsigned usable_processors() {
  return posix::system::usable_processors();
}

VolumeTraits volume_traits(const Folder& folder) {
  return posix::system::volume_traits(folder.handle().fd.get());
}

void prefetch(const Folder& folder, const std::string& name) {
  // Only a regular file is opened, as a copy opens it; the look brings its inode in, the
  // request starts its bytes.
  const posix::Lending lending;
  posix::Descriptor fd;
  struct stat info;
  if (posix::open_regular(name, fd, info, folder.handle().fd.get()).ok())
    posix::system::read_ahead(fd.get());
}

}  // namespace fs
