// The listings of the folders that the walk enters, handed to the walk in walk order. Looking
// ahead, a few threads of their own list the folders the walk will enter next, nearest first,
// so that a cold disk has many requests at once; what they hold is bounded whatever the tree's
// shape, and they enter exactly the folders the walk would (see `entering`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "walk/walk.h"

namespace walk {

// Every entry of one folder, in search order, with each subfolder's identity where it could be
// had; or why the folder could not be listed.
struct Listing {
  fs::Status status;
  std::vector<fs::FindEntry> entries;
};
Listing read_listing(const std::string& host);

// A folder's place in the walk: the indexes of the entries from the top down to it, in their
// folders' listings. The walk's order is the order of these lists.
using Position = std::vector<std::uint32_t>;

// What the walk does with an entry of a listing. `ancestors` are the identities from the top
// down to the listed folder, itself included where known.
enum class Entering { enter, enter_unknown, output, cycle, unrecordable, no_folder };
Entering entering(const fs::FindEntry& entry, const std::vector<fs::DirectoryId>& ancestors,
                  const std::optional<fs::DirectoryId>& skip);

// How much the look-ahead may hold: folders listed (or being listed) and not yet taken, and the
// entries in them. Once held back, it goes on when the walk has taken a quarter of it.
struct LookAheadBounds {
  std::size_t folders = 2048;
  std::size_t entries = 1 << 16;
};

class FolderReader {
 public:
  // With `threads` 0 each folder is listed on the walk's thread when the walk comes to it.
  // `skip` as in WalkRules.
  FolderReader(const std::optional<fs::DirectoryId>& skip, unsigned threads,
               LookAheadBounds bounds = {});
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The listing of the folder at `position` (host path `host`; `ancestors` as for entering).
  Listing take(const Position& position, const std::string& host,
               const std::vector<fs::DirectoryId>& ancestors);
  // What the look-ahead holds now: folders listed (or being listed) and not yet taken, and the
  // entries in them.
  std::pair<std::size_t, std::size_t> held() const;

  struct Ahead;

 private:
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace walk
