// Creates every directory along a path, shortest first.
#pragma once

#include <string>
#include <vector>

#include "fs/fs.h"

namespace driver {

// One directory request, with the text as make_path builds it; in a run it creates the directory
// (the text taken as the user's path, in the host's form), in tests a recorder.
using DirectoryRequest = fs::Status (*)(const char* path);
fs::Status create_directory_as_typed(const char* path);

// Requests the text before each "\\" or "/" (earlier slashes given as "\\"), then the whole path
// as given. True when that last request created a directory; no failure is reported. The texts
// of the requests that created a directory are added to `created` (if given), in order.
bool make_path(const char* path, DirectoryRequest request = create_directory_as_typed,
               std::vector<std::string>* created = nullptr);

}  // namespace driver
