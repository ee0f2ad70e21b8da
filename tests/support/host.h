// The host a test runs on: Linux itself, or the Linux under Wine, whose native programs a
// Windows test can start to make what Win32 cannot (a mount, a tree deeper than any path).
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace test
