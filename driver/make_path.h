// Creates every directory along a path, shortest first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace driver {

// One directory request, with the text as make_path builds it; in a run it creates the directory
// (the text taken as the user's path, in the host's form), in tests a recorder.
using DirectoryRequest = fs::Status (*)(const char* path);
[[nodiscard]] fs::Status create_directory_as_typed(const char* path);

// What the requests of one make_path did: the texts of those that created a directory, in
// order, and the first that failed for another reason than that the name was taken.
struct PathRequests {
  std::vector<std::string> created;
  std::string refused;
  fs::Status why;
};

// Requests the text before each "\\" or "/" (earlier slashes given as "\\"), then the whole path
// as given, and records what the requests did in `record` (if given). Fails as that last
// request failed, unless the name was taken (whether by a folder, its open tells); the first
// request refused, in `record`, says why.
[[nodiscard]] fs::Status make_path(const char* path,
                                   DirectoryRequest request = create_directory_as_typed,
                                   PathRequests* record = nullptr);

// Removes the folders `made` created, innermost first, each by its path in the host's form, and
// stops at the first that cannot be removed: how many are left (0: none), `why` that one's
// reason; it is the last of those left in `made.created`.
[[nodiscard]] std::size_t remove_made(const PathRequests& made, fs::Status& why);

}  // namespace driver
