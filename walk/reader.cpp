#include "walk/reader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "walk/walk.h"

namespace walk {
namespace {

// Listings under way count by what their size on disk lets them hold; a single folder larger
// than the bound is still listed, alone. Going on only when a quarter has been taken costs one
// wake-up for many folders.

// The entries a folder may hold, from the bytes its listing takes: a folder of one block holds
// few; a larger one at most one entry per 16 bytes (no entry on disk is shorter).
std::size_t entries_at_most(std::uint64_t size) {
  return size > 4096 ? static_cast<std::size_t>(size / 16) : 0;
}

bool entered(Entering decision) {
  return decision == Entering::enter || decision == Entering::enter_unknown;
}

// The subfolders of a listing that the walk will enter.
std::uint32_t folders_to_enter(const fs::Listing& listing, const Node& node,
                               const std::optional<fs::FileId>& skip) {
  std::uint32_t count = 0;
  for (const fs::Listing::Entry& entry : listing.entries)
    if (entered(entering(listing, entry, node, skip))) ++count;
  return count;
}

// True when the subfolder at `a_index` of `a` comes before the one at `b_index` of `b` in walk
// order (see `before`).
bool position_before(const Node* a, std::uint32_t a_index, const Node* b, std::uint32_t b_index) {
  // Each lifted to the other's depth: the folder above it there and the index below it.
  const std::uint32_t a_depth = a->depth() + 1;
  const std::uint32_t b_depth = b->depth() + 1;
  bool b_lifted = false;
  if (a_depth > b_depth) {
    const Node* below = a->ancestor_at(b_depth);
    a_index = below->index();
    a = below->parent();
  } else if (b_depth > a_depth) {
    const Node* below = b->ancestor_at(a_depth);
    b_index = below->index();
    b = below->parent();
    b_lifted = true;
  }
  if (a == b && a_index == b_index) return b_lifted;  // one is the other or above it
  while (a != b) {
    a_index = a->index();
    a = a->parent();
    b_index = b->index();
    b = b->parent();
  }
  return a_index < b_index;
}

}  // namespace

Entering entering(const fs::Listing& listing, const fs::Listing::Entry& entry, const Node& folder,
                  const std::optional<fs::FileId>& skip) {
  if (!entry.folder) return Entering::no_folder;
  if (entry.has_id) {
    if (skip && entry.id == *skip) return Entering::output;
    if (folder.on_path(entry.id)) return Entering::cycle;
  }
  if (!name_is_recordable(listing.name(entry))) return Entering::unrecordable;
  // A folder whose identity could not be had is entered; its opening tells why it cannot be.
  return entry.has_id ? Entering::enter : Entering::enter_unknown;
}

namespace {

// Opens and lists one folder. Its handle is kept for what will be opened from it.
std::shared_ptr<const fs::Listing> list_folder(const Node& node, const char* mask,
                                               const std::optional<fs::FileId>& skip,
                                               HandleBudget& handles) {
  std::shared_ptr<const fs::Folder> folder;
  const fs::Status opened = node.open(folder, &handles);
  if (node.parent() != nullptr) node.parent()->used();
  auto listing = std::make_shared<fs::Listing>();
  if (!opened.ok()) {
    listing->status = opened;
    return listing;
  }
  *listing = folder->list(mask);
  // The walk's files pass, and every subfolder it will enter, are opened from it: held for them
  // where the budget allows.
  if (!listing->status.ok()) {
    node.expect_uses(0);
    return listing;
  }
  const std::uint32_t below = folders_to_enter(*listing, node, skip);
  node.expect_uses(1 + below);
  if (node.parent() != nullptr) handles.keep(node, folder, true, below > 0);
  return listing;
}

// A listing for a folder whose listing found no memory; made beforehand, as memory then may be
// short.
std::shared_ptr<const fs::Listing> no_memory_listing() {
  auto listing = std::make_shared<fs::Listing>();
  listing->status = fs::Status::failure(fs::ErrorKind::no_resources, "not enough memory");
  return listing;
}

}  // namespace

struct FolderReader::Ahead {
  // A listing whose subfolders are still to be given to the listers, from `next` on.
  struct Frontier {
    std::shared_ptr<const Node> node;
    std::shared_ptr<const fs::Listing> listing;
    std::uint32_t next = 0;  // the next entry that is a folder to enter
  };
  struct Nearest {
    bool operator()(const Frontier* a, const Frontier* b) const {
      if (a->node == b->node) return a->next < b->next;
      return position_before(a->node.get(), a->next, b->node.get(), b->next);
    }
  };
  using Key = std::pair<const Node*, std::uint32_t>;  // a parent and an index in its listing
  struct Slot {
    Listed listed;
    bool done = false;
    std::size_t reserved = 0;  // what its listing may hold, while it is under way
  };

  FolderReader& reader;
  const std::shared_ptr<const fs::Listing> out_of_memory = no_memory_listing();
  const LookAheadBounds bounds;
  const std::size_t most_threads;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable listed;
  std::unordered_map<const Node*, std::unique_ptr<Frontier>> frontiers;
  std::set<Frontier*, Nearest> nearest;  // the frontiers, nearest to the walk first
  std::map<Key, Slot> slots;             // listed or being listed, not yet taken
  std::size_t entries = 0;               // held in listings done
  std::size_t reserved = 0;              // what the listings under way may hold
  bool stopping = false;
  bool held_back = false;  // the bound was met: wait until the walk has taken some
  int idle = 0;            // threads waiting for work
  bool walk_waiting = false;
  std::size_t wanted = 1;      // the threads that may be started now
  Key waited_for{nullptr, 0};  // the folder the walk waits for
  std::vector<std::thread> threads;

  Ahead(FolderReader& owner, LookAheadBounds look_ahead_bounds, unsigned most)
      : reader(owner), bounds(look_ahead_bounds), most_threads(most) {}

  // Moves a frontier's `next` to the next folder to enter at or after `from`; drops it when
  // there is none (under the lock).
  void advance(Frontier* frontier, std::uint32_t from) {
    nearest.erase(frontier);
    const fs::Listing& listing = *frontier->listing;
    std::uint32_t at = from;
    while (at < listing.entries.size() &&
           !entered(entering(listing, listing.entries[at], *frontier->node, reader.skip_)))
      ++at;
    if (at >= listing.entries.size()) {
      frontiers.erase(frontier->node.get());
      return;
    }
    frontier->next = at;
    nearest.insert(frontier);
  }

  // A listing made: its subfolders become work (under the lock). With `walk_is_here`, the walk
  // stands at this folder: where it has no files to hand over, it enters the first subfolder at
  // once, and that one is left to it, as it lists it sooner itself than a lister could hand it
  // over.
  void add_frontier(const Listed& made, bool walk_is_here) {
    const fs::Listing& listing = *made.listing;
    if (!listing.status.ok()) return;
    if (folders_to_enter(listing, *made.node, reader.skip_) == 0) return;
    auto frontier = std::make_unique<Frontier>(Frontier{made.node, made.listing, 0});
    Frontier* at = frontier.get();
    frontiers[made.node.get()] = std::move(frontier);
    advance(at, 0);
    const auto is_file = [](const fs::Listing::Entry& entry) { return !entry.folder; };
    if (walk_is_here && std::none_of(listing.entries.begin(), listing.entries.end(), is_file))
      advance(at, at->next + 1);
  }

  std::size_t held() const { return slots.size(); }

  bool may_start() {
    if (nearest.empty()) return false;
    const std::size_t held_entries = entries + reserved;
    if (held() >= bounds.folders || held_entries >= bounds.entries) held_back = true;
    if (held_back && held() < bounds.folders * 3 / 4 && held_entries < bounds.entries * 3 / 4)
      held_back = false;
    if (held_back) return false;
    // A large folder waits for room, unless nothing else is held.
    const Frontier& first = **nearest.begin();
    const std::size_t next = entries_at_most(first.listing->entries[first.next].size);
    return held() == 0 || held_entries + next <= bounds.entries;
  }

  // Lets one more thread at the work where there is work it may start (under the lock): an idle
  // one woken, else one started, up to those the walk's waits asked for; each that takes work
  // lets in the next the same way, so that the walk's thread pays for one wake-up at most.
  // Threads are added only where the walk found its next folder not listed yet: where the
  // listings come faster than the walk takes them (a warm tree, small folders), more threads
  // would only contend for the lock. A thread that cannot be started leaves the work to those
  // there are, or to the walk.
  void call_one() {
    if (stopping || !may_start()) return;
    if (idle > 0) {
      work_ready.notify_one();
      return;
    }
    if (threads.size() >= wanted || !fs::room_for_a_thread()) return;
    try {
      threads.emplace_back(&Ahead::work, this);
    } catch (const std::exception&) {  // no thread, or no memory for one
    }
  }

  // The walk came to a folder not yet listed: twice the threads (under the lock).
  void walk_was_first() {
    wanted = std::min(most_threads, std::max<std::size_t>(1, 2 * threads.size()));
  }

  void work() {
    fs::keep_interruptions_away();
    try {
      list_ahead();
    } catch (const std::bad_alloc&) {
      // This lister ends; what it leaves, the walk lists itself when it gets there. (Between
      // taking a folder and handing its listing over, only the listing allocates, and it
      // reports running out as its own result.)
    }
  }

  void list_ahead() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idle;
      work_ready.wait(lock, [this] { return stopping || may_start(); });
      --idle;
      if (stopping) return;
      Frontier* frontier = *nearest.begin();
      const fs::Listing& parent_listing = *frontier->listing;
      const std::uint32_t index = frontier->next;
      const std::shared_ptr<const Node> node = Node::child(frontier->node, parent_listing, index);
      const std::size_t reserve = entries_at_most(parent_listing.entries[index].size);
      Slot& slot = slots[{frontier->node.get(), index}];
      slot.listed.node = node;
      slot.reserved = reserve;
      reserved += reserve;
      advance(frontier, index + 1);
      call_one();
      lock.unlock();
      std::shared_ptr<const fs::Listing> listing;
      try {
        listing = list_folder(*node, reader.mask_, reader.skip_, reader.handles_);
      } catch (const std::bad_alloc&) {
        // Told to the walk as a folder it could not list.
        listing = out_of_memory;
      }
      reader.listings_.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
      // The walk may have stopped and gone: the slot is there until it is taken or this ends.
      auto found = slots.find({node->parent(), index});
      if (found == slots.end()) continue;
      found->second.listed.listing = listing;
      found->second.done = true;
      reserved -= found->second.reserved;
      entries += listing->entries.size();
      const bool walk_is_here = walk_waiting && waited_for == found->first;
      add_frontier(found->second.listed, walk_is_here);
      if (walk_waiting) listed.notify_one();
    }
  }
};

FolderReader::FolderReader(const char* mask, const std::optional<fs::FileId>& skip,
                           unsigned threads, HandleBudget& handles, LookAheadBounds bounds)
    : mask_(mask), skip_(skip), handles_(handles) {
  if (threads > 0) ahead_ = std::make_unique<Ahead>(*this, bounds, threads);
}

FolderReader::~FolderReader() {
  if (!ahead_) return;
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    ahead_->stopping = true;
  }
  ahead_->work_ready.notify_all();
  for (std::thread& thread : ahead_->threads) thread.join();
}

std::pair<std::size_t, std::size_t> FolderReader::held() const {
  if (!ahead_) return {0, 0};
  std::lock_guard<std::mutex> lock(ahead_->mutex);
  return {ahead_->held(), ahead_->entries};
}

std::size_t FolderReader::listings_made() const {
  return listings_.load(std::memory_order_relaxed);
}

Listed FolderReader::take_top(const std::shared_ptr<const Node>& top) {
  Listed made{top, list_folder(*top, mask_, skip_, handles_)};
  listings_.fetch_add(1, std::memory_order_relaxed);
  if (ahead_) {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    ahead_->add_frontier(made, true);
    ahead_->call_one();
  }
  return made;
}

Listed FolderReader::take(const Listed& parent, std::uint32_t index) {
  const auto make_node = [&] { return Node::child(parent.node, *parent.listing, index); };
  if (!ahead_) {
    Listed made{make_node(), nullptr};
    made.listing = list_folder(*made.node, mask_, skip_, handles_);
    listings_.fetch_add(1, std::memory_order_relaxed);
    return made;
  }
  Ahead& ahead = *ahead_;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  const Ahead::Key key{parent.node.get(), index};
  for (;;) {
    auto slot = ahead.slots.find(key);
    if (slot == ahead.slots.end()) break;
    if (slot->second.done && slot->second.listed.listing == ahead.out_of_memory) {
      // A lister ran out of memory: the walk lists it itself, where a failure ends the run.
      ahead.slots.erase(slot);
      break;
    }
    if (slot->second.done) {
      Listed taken = std::move(slot->second.listed);
      const bool was_held_back = ahead.held_back;
      ahead.entries -= taken.listing->entries.size();
      ahead.slots.erase(slot);
      if (was_held_back) ahead.call_one();
      return taken;
    }
    if (!ahead.walk_waiting) ahead.walk_was_first();
    ahead.walk_waiting = true;
    ahead.waited_for = key;
    ahead.listed.wait(lock);
    ahead.walk_waiting = false;
  }
  // Not begun: listed here, at once, and no lister will list it now. The walk never waits on a
  // bound.
  auto frontier = ahead.frontiers.find(parent.node.get());
  if (frontier != ahead.frontiers.end() && frontier->second->next <= index) {
    ahead.advance(frontier->second.get(), index + 1);
    ahead.walk_was_first();  // not left for it: the listers are behind
  }
  lock.unlock();
  Listed made{make_node(), nullptr};
  made.listing = list_folder(*made.node, mask_, skip_, handles_);
  listings_.fetch_add(1, std::memory_order_relaxed);
  lock.lock();
  ahead.add_frontier(made, true);
  ahead.call_one();
  return made;
}

}  // namespace walk
