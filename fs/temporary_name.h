// The name of a file of the tool's own while it is written: short, so that it fits beside any
// name a folder can hold, and hidden on Unix. The same on every platform; not for use outside fs/.
#pragma once

#include <string>

namespace fs {

// ".cvx" and up to eight digits, drawn at random afresh each call (a clash is tried again by
// the caller, which creates the file only where nothing has the name).
std::string temporary_name();

}  // namespace fs
