// Creates every directory along a path, shortest first.
#pragma once

#include "fs/fs.h"

namespace driver {

// One directory request; fs::create_directory in a run, a recorder in tests.
using DirectoryRequest = fs::Status (*)(const char* path);

// Requests the text before each "\\" or "/" (earlier slashes given as "\\"), then the whole path
// as given. True when that last request created a directory; no failure is reported.
bool make_path(const char* path, DirectoryRequest request = fs::create_directory);

}  // namespace driver
