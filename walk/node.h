// The folders the walk enters, as a shared chain: each knows its parent, its place in the
// parent's listing and the identity it was entered by, so that a folder waiting to be listed
// costs a few dozen bytes whatever its depth. A folder is opened once, from its parent's open
// folder, and its identity is checked on what was opened; it keeps that handle while its own
// subfolders may still be opened from it, as far as the descriptors allow, and is opened again
// where it had to let it go: from the nearest folder still held, in one call where the system
// has one (else one name at a time), what was reached checked by its identity again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs.h"

namespace walk {

class Node;

// How many folders the walk may hold open at once (those a copy still reads from aside). Where
// all are held, the deeper folder is kept: in a depth-first order the folders nearest to where
// the walk and its look-ahead stand are needed first, those above them last, when the walk
// comes back up (each then opened again once, in one call). A folder at every chunk's depth
// (see Node) goes last, so that a folder is opened again from one at most a chunk above it.
class HandleBudget {
 public:
  explicit HandleBudget(std::size_t most) : most_(most) {}
  // Gives `node` the handle `folder` to hold, where there is room, or where a folder of a lower
  // rank lets its handle go for it: one that holds its handle only for its own files below one
  // whose subfolders are still to be opened from it (`opens_below`), below one at a chunk's
  // depth, each kind by depth. With `while_used`, only while it has uses left. Nothing where it
  // holds one already.
  void keep(const Node& node, const std::shared_ptr<const fs::Folder>& folder, bool while_used,
            bool opens_below);
  void give_back(const Node& node);

 private:
  const std::size_t most_;
  std::mutex mutex_;
  static std::uint64_t rank(const Node& node, bool opens_below);
  std::set<std::pair<std::uint64_t, const Node*>> held_;
};

class Node {
  struct Made {  // nodes are made by the two factories alone
    explicit Made() = default;
  };

 public:
  // The top of the walk, held for as long as the walk runs.
  [[nodiscard]] static std::shared_ptr<const Node> top(std::shared_ptr<const fs::Folder> folder);
  // The subfolder at `index` of `parent`'s listing: its name there, and the identity the listing
  // gave it where it could be had.
  [[nodiscard]] static std::shared_ptr<const Node> child(std::shared_ptr<const Node> parent,
                                                         const fs::Listing& listing,
                                                         std::uint32_t index);
  Node(Made, std::shared_ptr<const fs::Folder> top);
  Node(Made, std::shared_ptr<const Node> parent, std::uint32_t index, std::string name,
       std::optional<fs::FileId> id);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const Node* parent() const { return parent_.get(); }
  std::uint32_t index() const { return index_; }
  std::uint32_t depth() const { return depth_; }
  const std::string& name() const { return name_; }
  // The identity it is entered by: the listing's, checked on the handle when it is opened.
  const std::optional<fs::FileId>& id() const { return id_; }
  // True when `id` is this folder's or that of one above it.
  bool on_path(const fs::FileId& id) const;
  // This folder, or the one above it at `depth` (at most its own).
  const Node* ancestor_at(std::uint32_t depth) const;

  // Opens this folder from its parent's handle (the parent opened again from the nearest folder
  // held above it where it no longer holds one), and checks that it is the folder its identity
  // says (`changed` where it is not). With `keep`, a parent opened again that has subfolders
  // left to open holds its handle if the budget allows, until `release_handle`.
  fs::Status open(std::shared_ptr<const fs::Folder>& folder, HandleBudget* keep) const;
  // Lets the held handle go.
  void release_handle() const;
  // The uses the held handle is kept for once the folder is listed: the walk's files pass and
  // each subfolder to be opened from it. It goes when the last is done.
  void expect_uses(std::uint32_t uses) const;
  void used() const;

 private:
  friend class HandleBudget;
  std::shared_ptr<const fs::Folder> held() const;
  // Reaches this folder from the nearest one held above it.
  fs::Status reach(std::shared_ptr<const fs::Folder>& folder) const;
  fs::Status open_from(const fs::Folder& parent, std::shared_ptr<const fs::Folder>& folder) const;

  const std::shared_ptr<const Node> parent_;
  const std::uint32_t index_ = 0;
  const std::uint32_t depth_ = 0;
  const std::string name_;
  const std::optional<fs::FileId> id_;
  // At every `chunk`-th depth: the identities of this folder and of those above it down to the
  // one at the chunk's depth above (kept apart), so that on_path reads a deep path a chunk at a
  // time instead of folder by folder.
  struct Chunk {
    std::vector<fs::FileId> ids;  // sorted
    const Node* above = nullptr;  // the folder `chunk` levels up
  };
  static constexpr std::uint32_t chunk = 64;
  std::unique_ptr<const Chunk> chunk_;
  // A folder further up (see skip_depth), so that ancestor_at takes a few steps whatever the
  // depth.
  const Node* skip_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const fs::Folder> handle_;
  mutable HandleBudget* budget_ = nullptr;  // the budget the held handle counts in
  mutable std::uint64_t rank_ = 0;          // its place there (under the budget's lock)
  mutable std::atomic<std::uint32_t> uses_left_{0};
};

// True when the folder `a` comes before the folder `b` in the walk's order (depth first, each
// folder's subfolders in its listing's order, a folder before what is below it).
bool before(const Node& a, const Node& b);

}  // namespace walk
