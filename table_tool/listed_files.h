// Files of a tree opened without a look at each first where their folder's listing told them
// regular files; any other name is looked at before it is opened, so that a pipe or a device
// there is never opened.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fs/fs.h"
#include "table_tool/name_index.h"

namespace table_tool {

// Many threads may open through one at once, each with a Cursor of its own.
class ListedFiles {
 public:
  // Each folder is listed the first time one of its files is opened.
  explicit ListedFiles(const fs::Folder& top) : top_(top) {}
  ListedFiles(const ListedFiles&) = delete;
  ListedFiles& operator=(const ListedFiles&) = delete;

  // One thread's last folder, kept so that the next file of the same folder is looked up in
  // its names without the others'.
  class Cursor;
  // Opens `path` (below the top, names joined by the host's separator) as InputFile::open
  // does, with no look at it first where its folder's listing told it a regular file.
  fs::Status open(fs::InputFile& file, const std::string& path, Cursor& cursor);

 private:
  // The name of an entry of a listing, by its number.
  struct NameOfEntry {
    const fs::Listing* listing;
    std::string_view operator()(std::size_t number) const {
      const fs::Listing::Entry& entry = listing->entries[number];
      return {listing->name(entry), entry.name_size};
    }
  };
  // One folder's listing, and its regular files' entries by name, once listed.
  struct Names {
    std::once_flag listed;
    std::shared_ptr<const fs::Listing> listing;
    std::optional<NameIndex<NameOfEntry>> regular;
  };
  // True where the listing of the folder of `path` told it a regular file. The first to ask
  // of a folder lists it, and the others wait for that listing.
  bool listed_regular(const std::string& path, Cursor& cursor);
  void list(const std::string& folder, Names& names) const;

  const fs::Folder& top_;
  std::mutex mutex_;  // over folders_
  std::unordered_map<std::string, std::shared_ptr<Names>> folders_;
};

class ListedFiles::Cursor {
  friend class ListedFiles;
  std::string folder_;
  std::shared_ptr<const Names> names_;  // ready
};

}  // namespace table_tool
