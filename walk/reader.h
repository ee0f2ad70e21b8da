// The listings of the folders that the walk enters, handed to the walk in walk order. Looking
// ahead, a few threads of their own list the folders the walk will enter next, nearest first,
// so that a cold disk has many requests at once; what they hold is bounded whatever the tree's
// shape (every folder they hold counts: listed, being listed, and those their listings still
// have to give), and they enter exactly the folders the walk would (see `entering`), each once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fs/fs.h"
#include "walk/node.h"

namespace walk {

// A folder's listing, as the walk takes it.
struct Listed {
  std::shared_ptr<const Node> node;
  std::shared_ptr<const fs::Listing> listing;  // its status tells why it could not be listed
};

// What the walk does with an entry of the listing of `folder`.
enum class Entering { enter, enter_unknown, output, cycle, unrecordable, no_folder };
Entering entering(const fs::Listing& listing, const fs::Listing::Entry& entry, const Node& folder,
                  const std::optional<fs::FileId>& skip);

// How much the look-ahead may hold: folders listed or being listed and not yet taken, and the
// entries in them. Once held back, it goes on when the walk has taken a quarter of it.
struct LookAheadBounds {
  std::size_t folders = 2048;
  std::size_t entries = 1 << 16;
};

class FolderReader {
 public:
  // Lists with `mask` (see fs::Folder::list); never enters `skip`. With `threads` 0 each folder
  // is listed on the walk's thread when the walk comes to it. `handles` bounds the folders held
  // open.
  FolderReader(const char* mask, const std::optional<fs::FileId>& skip, unsigned threads,
               HandleBudget& handles, LookAheadBounds bounds = {});
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The listing of the top.
  [[nodiscard]] Listed take_top(const std::shared_ptr<const Node>& top);
  // The listing of the subfolder at `index` of `parent`'s listing.
  [[nodiscard]] Listed take(const Listed& parent, std::uint32_t index);
  // What the look-ahead holds now: folders listed (or being listed) and not yet taken, and the
  // entries in them.
  std::pair<std::size_t, std::size_t> held() const;
  // The folders listed so far, by anyone.
  std::size_t listings_made() const;

  struct Ahead;

 private:
  const char* const mask_;
  const std::optional<fs::FileId> skip_;
  HandleBudget& handles_;
  std::unique_ptr<Ahead> ahead_;
  std::atomic<std::size_t> listings_{0};
};

}  // namespace walk
