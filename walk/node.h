// The folders the walk enters, as a shared chain: each knows its parent, its place in the
// parent's listing and the identity it was entered by, so that a folder waiting to be listed
// costs a few dozen bytes whatever its depth. A folder is opened once, from its parent's open
// folder, and its identity is checked on what was opened; it keeps that handle while its own
// subfolders may still be opened from it, as far as the descriptors allow, and is opened again
// through the chain (each folder on the way checked again) where it had to let it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fs/fs.h"

namespace walk {

// How many folders the walk may hold open at once (those a copy still reads from aside).
class HandleBudget {
 public:
  explicit HandleBudget(std::size_t most) : most_(most) {}
  // True, and counted, when one more may be held.
  [[nodiscard]] bool take();
  void give_back();

 private:
  const std::size_t most_;
  std::atomic<std::size_t> held_{0};
};

class Node {
 public:
  // The top of the walk, held for as long as the walk runs.
  Node(std::shared_ptr<const fs::Folder> top);
  // A subfolder: entry `index` of its parent's listing, named `name`, with the identity the
  // listing gave it where it could be had.
  Node(std::shared_ptr<const Node> parent, std::uint32_t index, std::string name,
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

  // Opens this folder from its parent's handle (opened again through the chain where the
  // parent no longer holds one), and checks that it is the folder its identity says (`changed`
  // where it is not). With `keep`, it holds the handle if the budget allows, until
  // `release_handle`.
  fs::Status open(std::shared_ptr<const fs::Folder>& folder, HandleBudget* keep) const;
  // Lets the held handle go.
  void release_handle() const;
  // The uses the held handle is kept for once the folder is listed: the walk's files pass and
  // each subfolder to be opened from it. It goes when the last is done.
  void expect_uses(std::uint32_t uses) const;
  void used() const;

 private:
  std::shared_ptr<const fs::Folder> held() const;
  fs::Status open_from(const fs::Folder& parent, std::shared_ptr<const fs::Folder>& folder) const;

  const std::shared_ptr<const Node> parent_;
  const std::uint32_t index_ = 0;
  const std::uint32_t depth_ = 0;
  const std::string name_;
  const std::optional<fs::FileId> id_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const fs::Folder> handle_;
  mutable HandleBudget* budget_ = nullptr;  // the budget the held handle counts in
  mutable std::atomic<std::uint32_t> uses_left_{0};
};

// True when the folder `a` comes before the folder `b` in the walk's order (depth first, each
// folder's subfolders in its listing's order, a folder before what is below it).
bool before(const Node& a, const Node& b);

}  // namespace walk
