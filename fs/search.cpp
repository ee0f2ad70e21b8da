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

namespace {

bool all_ascii(const std::vector<FindEntry>& entries) {
  for (const FindEntry& entry : entries)
    for (char c : entry.name)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

unsigned char ascii_upper(char c) {
  return static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c);
}

// The order of name_before for names of ASCII alone, where folding is ASCII's: no keys to make.
bool ascii_before(const std::string& a, const std::string& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = ascii_upper(a[i]), y = ascii_upper(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

void Search::take(Status status, std::vector<FindEntry> entries) {
  status_ = std::move(status);
  next_ = 0;
  if (all_ascii(entries)) {
    std::sort(entries.begin(), entries.end(),
              [](const FindEntry& a, const FindEntry& b) { return ascii_before(a.name, b.name); });
    entries_ = std::move(entries);
    return;
  }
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
}

Search::~Search() = default;

bool Search::next(FindEntry& entry) {
  if (next_ >= entries_.size()) return false;
  entry = std::move(entries_[next_++]);
  return true;
}

}  // namespace fs
