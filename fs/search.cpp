// Directory searches, the same on every platform: each platform lists a folder whole, and the
// shared matcher and order decide what a search reports and in which order.
#include <algorithm>
#include <numeric>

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
  // Each key once, then the order of the keys (and of the names where keys are equal).
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const FindEntry& entry : entries) keys.push_back(sort_key(entry.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] != keys[b] ? keys[a] < keys[b] : entries[a].name < entries[b].name;
  });
  entries_.clear();
  entries_.reserve(entries.size());
  for (std::size_t index : order) entries_.push_back(std::move(entries[index]));
  next_ = 0;
}

Search::~Search() = default;

bool Search::next(FindEntry& entry) {
  if (next_ >= entries_.size()) return false;
  entry = std::move(entries_[next_++]);
  return true;
}

}  // namespace fs
