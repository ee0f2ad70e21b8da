// Directory searches, the same on every platform: each platform lists a folder whole, and the
// shared matcher and order decide what a search reports and in which order.
#include "fs/fs.h"
#include "fs/platform.h"

namespace fs {

Search::Search(const std::string& folder, const char* mask) {
  if (mask[0] == '\0') return;  // names no file
  std::vector<FindEntry> all;
  const Status listed = platform::list_folder(folder, all);
  std::vector<FindEntry> matching;
  for (FindEntry& entry : all)
    if (wildcard_match(mask, entry.name.c_str())) matching.push_back(std::move(entry));
  take(listed, std::move(matching));
}

void Search::take(Status status, std::vector<FindEntry> entries) {
  status_ = std::move(status);
  next_ = 0;
  sort_by_name(entries);
  entries_ = std::move(entries);
}

Search::~Search() = default;

bool Search::next(FindEntry& entry) {
  if (next_ >= entries_.size()) return false;
  entry = std::move(entries_[next_++]);
  return true;
}

}  // namespace fs
