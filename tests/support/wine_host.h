// Under Wine, a test of the Windows build can reach the Linux host beneath it: run a shell
// command there (mount a small volume, read what Wine traces) and name its files by their host
// paths. Windows only; on real Windows under_wine() is false.
#pragma once

#include <filesystem>
#include <string>

namespace test {

bool under_wine();
// The host's path of `path`; empty where it has none.
std::string host_path(const std::filesystem::path& path);
// Runs `command` with the host's /bin/sh and waits for it (five minutes at most); its exit
// status, or -1 where it could not be run or did not end.
int run_on_host(const std::string& command);
// `text` quoted for the host's shell.
std::string shell_quoted(const std::string& text);

}  // namespace test
