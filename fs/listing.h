// One folder's entries as a listing holds them, in the order of name_before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/identity.h"
#include "fs/status.h"

namespace fs {

// One folder's entries, "." and ".." left out, in the order of name_before, held compactly: the
// names in one block of text, each entry an offset into it.
class Listing {
 public:
  struct Entry {
    std::uint32_t name_at = 0;  // where its name (NUL-terminated) starts in the block
    std::uint32_t name_size = 0;
    bool folder = false;  // a folder, links followed
    // A regular file as the listing told it, with no look of its own (a link is not one); false
    // where the system's listings tell no types.
    bool regular = false;
    bool has_id = false;  // a folder's identity could be had (links followed)
    FileId id;
    std::uint64_t size = 0;  // for a folder, the bytes its own listing takes where told; else 0
  };

  Status status;  // ok, or why the folder could not be listed (then nothing else is there)
  std::vector<Entry> entries;

  const char* name(const Entry& entry) const { return names_.data() + entry.name_at; }
  // For the platforms' listings: adds an entry named `name` (its offsets filled in here).
  void add(const std::string& name, Entry entry);
  // Puts the entries in the order of name_before, each name's key made once.
  void sort();
  // For the platforms' listings, once every entry is added: sorted where the listing succeeded,
  // emptied where it failed.
  void finish();
  std::size_t bytes() const { return names_.capacity() + entries.capacity() * sizeof(Entry); }

 private:
  std::string names_;
};

// True where listings tell regular files (Listing::Entry::regular), so that knowing them ahead
// may save a look at each.
bool listings_tell_regular_files();

}  // namespace fs
