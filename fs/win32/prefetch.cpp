// Reading ahead on Windows: not done; the copies read their sources as they come.
#include "fs/fs.h"

namespace fs {

bool can_prefetch() {
  return false;
}

void prefetch(const char*) {}

bool on_rotational_disk(std::uint64_t, const std::string&) {
  return false;
}

}  // namespace fs
