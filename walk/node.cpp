#include "walk/node.h"

#include <algorithm>
#include <string>
#include <vector>

namespace walk {

namespace {

// The depth a folder's skip pointer goes to: jumps of every size, so that from any folder a few
// of them reach any folder above it.
std::uint32_t without_lowest_one(std::uint32_t n) {
  return n & (n - 1);
}

bool id_before(const fs::FileId& a, const fs::FileId& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

std::uint32_t skip_depth(std::uint32_t depth) {
  if (depth < 2) return 0;
  return (depth & 1) != 0 ? without_lowest_one(without_lowest_one(depth - 1)) + 1
                          : without_lowest_one(depth);
}

}  // namespace

void HandleBudget::keep(const Node& node, const std::shared_ptr<const fs::Folder>& folder,
                        bool while_used, bool opens_below) {
  std::shared_ptr<const fs::Folder> dropped;  // closed outside the locks
  // The budget's lock, then a folder's; a folder letting its handle go takes the budget's only
  // after it has let its own go (see release_handle).
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::lock_guard<std::mutex> its(node.mutex_);
  if (node.handle_) return;  // kept meanwhile
  if (while_used && node.uses_left_.load(std::memory_order_relaxed) == 0) return;
  if (held_.size() >= most_) {
    if (held_.empty() || held_.begin()->first >= rank(node, opens_below)) return;
    const Node* shallow = held_.begin()->second;
    held_.erase(held_.begin());
    const std::lock_guard<std::mutex> theirs(shallow->mutex_);
    dropped = std::move(shallow->handle_);
    shallow->budget_ = nullptr;
  }
  node.rank_ = rank(node, opens_below);
  held_.insert({node.rank_, &node});
  node.handle_ = folder;
  node.budget_ = this;
}

void HandleBudget::give_back(const Node& node) {
  const std::lock_guard<std::mutex> lock(mutex_);
  held_.erase({node.rank_, &node});  // gone already where a deeper folder took its place
}

std::uint64_t HandleBudget::rank(const Node& node, bool opens_below) {
  const std::uint64_t kind = node.chunk_ ? 2 : opens_below ? 1 : 0;
  return kind << 32 | node.depth();
}

std::shared_ptr<const Node> Node::top(std::shared_ptr<const fs::Folder> folder) {
  return std::make_shared<const Node>(Made{}, std::move(folder));
}

std::shared_ptr<const Node> Node::child(std::shared_ptr<const Node> parent,
                                        const fs::Listing& listing, std::uint32_t index) {
  const fs::Listing::Entry& entry = listing.entries[index];
  return std::make_shared<const Node>(
      Made{}, std::move(parent), index, listing.name(entry),
      entry.has_id ? std::optional<fs::FileId>(entry.id) : std::nullopt);
}

Node::Node(Made, std::shared_ptr<const fs::Folder> top) : id_(top->id()), handle_(std::move(top)) {}

Node::Node(Made, std::shared_ptr<const Node> parent, std::uint32_t index, std::string name,
           std::optional<fs::FileId> id)
    : parent_(std::move(parent)),
      index_(index),
      depth_(parent_->depth_ + 1),
      name_(std::move(name)),
      id_(id) {
  skip_ = parent_->ancestor_at(skip_depth(depth_));
  if (depth_ % chunk != 0) return;
  auto made = std::make_unique<Chunk>();
  made->ids.reserve(chunk);
  const Node* at = this;
  for (std::uint32_t i = 0; i < chunk; ++i, at = at->parent_.get())
    if (at->id_) made->ids.push_back(*at->id_);
  std::sort(made->ids.begin(), made->ids.end(), id_before);
  made->above = at;
  chunk_ = std::move(made);
}

Node::~Node() {
  release_handle();
}

bool Node::on_path(const fs::FileId& id) const {
  // One folder at a time up to the nearest chunk's depth, then a chunk at a time to the top.
  const Node* at = this;
  for (; at != nullptr && !at->chunk_; at = at->parent_.get())
    if (at->id_ && *at->id_ == id) return true;
  for (; at != nullptr && at->chunk_; at = at->chunk_->above)
    if (std::binary_search(at->chunk_->ids.begin(), at->chunk_->ids.end(), id, id_before))
      return true;
  return at != nullptr && at->id_ && *at->id_ == id;  // the top
}

const Node* Node::ancestor_at(std::uint32_t depth) const {
  // The jumps of skip_depth reach any depth above in a number of steps that grows with the
  // logarithm of the distance: a jump is taken unless it overshoots, or the parent's jump would
  // land nearer without overshooting.
  const Node* at = this;
  while (at->depth_ > depth) {
    const std::uint32_t skip = skip_depth(at->depth_);
    const std::uint32_t parents_skip = skip_depth(at->depth_ - 1);
    if (at->skip_ != nullptr &&
        (skip == depth || (skip > depth && !(parents_skip + 2 < skip && parents_skip >= depth))))
      at = at->skip_;
    else
      at = at->parent_.get();
  }
  return at;
}

std::shared_ptr<const fs::Folder> Node::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

void Node::release_handle() const {
  std::shared_ptr<const fs::Folder> dropped;  // closed outside the locks
  HandleBudget* budget = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (budget_ == nullptr) return;  // the top keeps its handle, or it holds none
    dropped = std::move(handle_);
    budget = budget_;
    budget_ = nullptr;
  }
  budget->give_back(*this);
}

void Node::expect_uses(std::uint32_t uses) const {
  uses_left_.store(uses, std::memory_order_relaxed);
  if (uses == 0) release_handle();
}

void Node::used() const {
  // expect_uses must come first, or the count would wrap below zero. With two subfolders to enter
  // it is set to 3, and the third call here lets the handle go.
  if (uses_left_.fetch_sub(1, std::memory_order_acq_rel) == 1) release_handle();
}

fs::Status Node::open_from(const fs::Folder& parent,
                           std::shared_ptr<const fs::Folder>& folder) const {
  fs::Result<fs::Folder> child = parent.open_folder(name_, fs::Links::follow);
  if (!child.ok()) return child.status();
  auto opened = std::make_shared<fs::Folder>(std::move(*child));
  // What was opened is what the listing said, or the tree changed in between.
  if (id_ && opened->id() != *id_)
    return fs::Status::failure(fs::ErrorKind::changed,
                               "it was replaced by another folder while the run walked it");
  folder = std::move(opened);
  return {};
}

namespace {

// What one call may be given to open: the system takes paths up to 4096 bytes.
constexpr std::size_t most_in_one_call = 4000;

// The folder `chain[last]` reached from `base` in one call through the names of
// `chain[first..last]` (`chain` from the top down), checked by its identity; false where the
// call cannot be made (the caller then goes one name at a time).
bool open_in_one_call(const std::vector<const Node*>& chain, std::size_t first, std::size_t last,
                      const fs::Folder& base, std::shared_ptr<const fs::Folder>& folder,
                      fs::Status& status) {
  std::string path;
  for (std::size_t i = first; i <= last; ++i) {
    if (!path.empty()) path += '/';
    path += chain[i]->name();
  }
  fs::Result<fs::Folder> opened = base.open_below(path);
  if (!opened.ok()) return false;
  status = opened->id() == *chain[last]->id()
               ? fs::Status{}
               : fs::Status::failure(fs::ErrorKind::changed,
                                     "it was replaced by another folder while the run walked it");
  if (status.ok()) folder = std::make_shared<const fs::Folder>(std::move(*opened));
  return true;
}

}  // namespace

fs::Status Node::reach(std::shared_ptr<const fs::Folder>& folder) const {
  // From the nearest folder that holds its handle (the top always does): the names below it in
  // one call where the system can, each stretch checked by the identity of the folder it ends
  // at; else one name at a time, each checked.
  std::vector<const Node*> chain;
  std::shared_ptr<const fs::Folder> base;
  for (const Node* at = this; at != nullptr; at = at->parent_.get()) {
    base = at->held();
    if (base) break;
    chain.push_back(at);
  }
  if (!base) return fs::Status::failure(fs::ErrorKind::other, "the walk's top is not open");
  std::reverse(chain.begin(), chain.end());
  for (std::size_t first = 0; first < chain.size();) {
    // The longest stretch one call takes that ends at a folder whose identity is known.
    std::size_t last = first;
    std::size_t length = chain[first]->name_.size();
    for (std::size_t next = first + 1;
         next < chain.size() && length + 1 + chain[next]->name_.size() <= most_in_one_call;
         ++next) {
      length += 1 + chain[next]->name_.size();
      if (chain[next]->id_) last = next;
    }
    std::shared_ptr<const fs::Folder> next;
    fs::Status status;
    if (last > first && open_in_one_call(chain, first, last, *base, next, status)) {
      if (!status.ok()) return status;
      first = last + 1;
    } else {
      status = chain[first]->open_from(*base, next);
      if (!status.ok()) return status;
      ++first;
    }
    base = std::move(next);
  }
  folder = base;
  return {};
}

fs::Status Node::open(std::shared_ptr<const fs::Folder>& folder, HandleBudget* keep) const {
  if (keep == nullptr || parent_ == nullptr || parent_->held()) return reach(folder);
  // The parent let its handle go: reached again and kept where it has subfolders left to open,
  // so that they are opened from it, not each through the chain.
  std::shared_ptr<const fs::Folder> parent;
  fs::Status status = parent_->reach(parent);
  if (status.ok()) keep->keep(*parent_, parent, true, true);
  if (!status.ok()) return status;
  std::shared_ptr<const fs::Folder> opened;
  status = open_from(*parent, opened);
  if (!status.ok()) return status;
  folder = opened;
  return {};
}

// Lifts the deeper folder to the other's depth, then both together until they share a parent,
// where the indexes decide: below entry 0 comes before entry 1. Nodes are compared by address, so
// both must belong to the same chain of nodes.
bool before(const Node& a, const Node& b) {
  const Node* x = &a;
  const Node* y = &b;
  while (x->depth() > y->depth()) x = x->parent();
  if (x == &b) return false;  // b is above a
  while (y->depth() > x->depth()) y = y->parent();
  if (y == &a) return true;  // a is above b
  if (x == y) return false;  // the same folder
  while (x->parent() != y->parent()) {
    x = x->parent();
    y = y->parent();
  }
  return x->index() < y->index();
}

}  // namespace walk
