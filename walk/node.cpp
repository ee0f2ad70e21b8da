/*
 * Opens the walk's folders by climbing to the nearest ancestor with an open handle and coming down
 * again name by name. A handle kept by open counts in a HandleBudget until release_handle gives
 * its place back, either when the uses set by expect_uses are spent or when the node is destroyed.
 * Threads share nodes, so a mutex guards the handle and its budget, while the counts are atomic.
 */
#include "walk/node.h"

#include <vector>

namespace walk {

bool HandleBudget::take() {
  std::size_t held = held_.load(std::memory_order_relaxed);
  // A failed exchange reloads `held`, so the bound is tested again before each try and the count
  // cannot pass most_.
  while (held < most_)
    if (held_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed)) return true;
  return false;
}

void HandleBudget::give_back() {
  held_.fetch_sub(1, std::memory_order_relaxed);
}

Node::Node(std::shared_ptr<const fs::Folder> top) : id_(top->id()), handle_(std::move(top)) {}

Node::Node(std::shared_ptr<const Node> parent, std::uint32_t index, std::string name,
           std::optional<fs::FileId> id)
    : parent_(std::move(parent)),
      index_(index),
      depth_(parent_->depth_ + 1),
      name_(std::move(name)),
      id_(id) {}

Node::~Node() {
  release_handle();
}

// Folders whose identity is unknown are passed over and match nothing.
bool Node::on_path(const fs::FileId& id) const {
  for (const Node* at = this; at != nullptr; at = at->parent_.get())
    if (at->id_ && *at->id_ == id) return true;
  return false;
}

std::shared_ptr<const fs::Folder> Node::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

void Node::release_handle() const {
  // Declared before the lock and so destroyed after it. Clearing budget_ below makes a second
  // call, such as the destructor's, do nothing.
  std::shared_ptr<const fs::Folder> dropped;  // closed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (budget_ == nullptr) return;  // the top keeps its handle
  dropped = std::move(handle_);
  if (dropped) budget_->give_back();
  budget_ = nullptr;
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
  auto opened = std::make_shared<fs::Folder>();
  fs::Status status = parent.open_folder(name_, fs::Links::follow, *opened);
  if (!status.ok()) return status;
  // What was opened is what the listing said, or the tree changed in between.
  if (id_ && opened->id() != *id_)
    return fs::Status::failure(fs::ErrorKind::changed,
                               "it was replaced by another folder while the run walked it");
  folder = std::move(opened);
  return {};
}

fs::Status Node::open(std::shared_ptr<const fs::Folder>& folder, HandleBudget* keep) const {
  // Up to the nearest folder that holds its handle (the top always does), then down again, one
  // name at a time, each checked.
  std::vector<const Node*> chain;
  // If of top/a/b/c only a and the top hold handles, the chain is c, b: b is opened from a, then c
  // from b.
  std::shared_ptr<const fs::Folder> base;
  for (const Node* at = this; at != nullptr; at = at->parent_.get()) {
    base = at->held();
    if (base) break;
    chain.push_back(at);
  }
  if (!base) return fs::Status::failure(fs::ErrorKind::other, "the walk's top is not open");
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::shared_ptr<const fs::Folder> next;
    fs::Status status = (*it)->open_from(*base, next);
    if (!status.ok()) return status;
    base = std::move(next);
  }
  folder = base;
  // Only the folder asked for is kept, not those opened on the way. An empty chain means it
  // already held its handle, which is counted already.
  if (keep != nullptr && !chain.empty() && keep->take()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_) {
      keep->give_back();  // another thread kept one meanwhile
    } else {
      handle_ = base;
      budget_ = keep;
    }
  }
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
