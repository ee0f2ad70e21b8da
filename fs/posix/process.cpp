// The process on POSIX: its standard streams at their lowest level, and interruptions by
// signal.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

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
}

namespace platform {

const char* line_end() {
  return "\n";
}

bool is_terminal(Stream stream) {
  return ::isatty(stream == Stream::out ? 1 : 2) != 0;
}

Status write(Stream stream, const char* data, std::size_t size) {
  const int fd = stream == Stream::out ? 1 : 2;
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return posix::errno_status(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace platform

namespace {

std::atomic<int> interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

void on_interruption(int signal_number) {
  if (interruptions.fetch_add(1) > 0) {
    // The second one: the default action, at once.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
}

}  // namespace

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

void keep_interruptions_away() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : watched) sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace fs
