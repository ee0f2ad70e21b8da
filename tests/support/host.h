// The host a test runs on: Linux itself, or the Linux under Wine, whose native programs a
// Windows test can start to make what Win32 cannot (a mount, a tree deeper than any path).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace test {

// True for the Windows build running under Wine.
bool under_wine();

// The host's path of a file: the path itself on POSIX, the Linux path under Wine; empty on a
// Windows that is no Wine.
std::string host_path(const std::filesystem::path& file);

// Runs `command` with the host's /bin/sh and tells whether it exited with 0; false where there
// is no such host.
bool host_shell(const std::string& command);

// `text` in single quotes for the host's shell.
std::string shell_quoted(const std::string& text);

// A symbolic link at `link` holding `target` as it is, made by the host (under Wine, Win32's
// CreateSymbolicLinkW answers that it made a link and makes none); false where none can be made.
bool host_symlink(const std::string& target, const std::filesystem::path& link);

// True when `file` is a symbolic link, as the host sees it.
bool host_is_link(const std::filesystem::path& file);

// Exchanges two names again and again, atomically (the host's renameat2 RENAME_EXCHANGE), on a
// thread of its own until it is destroyed.
class Swapper {
 public:
  Swapper(const std::filesystem::path& a, const std::filesystem::path& b);
  ~Swapper();
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  long swaps() const { return swaps_; }

 private:
  const std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace test
