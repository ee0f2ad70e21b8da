#include "walk/reader.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

bool is_dot_or_dot_dot(const std::string& name) {
  return name == "." || name == "..";
}

}  // namespace

Listing read_listing(const std::string& host) {
  fs::Search search(host, "*");
  Listing listing{search.status(), {}};
  for (fs::FindEntry entry; search.next(entry);) listing.entries.push_back(std::move(entry));
  return listing;
}

Entering entering(const fs::FindEntry& entry, const std::vector<fs::DirectoryId>& ancestors,
                  const std::optional<fs::DirectoryId>& skip) {
  if (!entry.is_directory() || is_dot_or_dot_dot(entry.name)) return Entering::no_folder;
  if (entry.has_id) {
    if (skip && entry.id == *skip) return Entering::output;
    if (std::find(ancestors.begin(), ancestors.end(), entry.id) != ancestors.end())
      return Entering::cycle;
  }
  if (!name_is_recordable(entry.name.c_str())) return Entering::unrecordable;
  // A folder whose identity could not be had is entered; its listing tells why it cannot be.
  return entry.has_id ? Entering::enter : Entering::enter_unknown;
}

struct FolderReader::Ahead {
  struct Task {
    std::string host;
    std::vector<fs::DirectoryId> ancestors;
    std::size_t entries = 0;  // what its listing may hold, where its size tells
  };
  // A folder from the moment it is queued until the walk takes it. Its map node moves from
  // `pending` to a lister and on to `done` as it is: nothing is allocated or freed under the
  // lock, which the walk takes once for every folder.
  struct Slot {
    Task task;
    Listing listing;
  };
  using Slots = std::map<Position, Slot>;  // nearest to the walk first

  const std::optional<fs::DirectoryId> skip;
  const LookAheadBounds bounds;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable listed;
  Slots pending;
  std::vector<const Position*> in_flight;  // the keys of the slots that listers hold
  Slots done;
  std::size_t entries = 0;   // held in `done`
  std::size_t reserved = 0;  // what the listings under way may hold
  bool stopping = false;
  int idle = 0;               // threads waiting for work
  bool walk_waiting = false;  // the walk waits for a listing under way
  std::vector<std::thread> threads;
  const std::size_t most_threads;

  Ahead(const std::optional<fs::DirectoryId>& walk_skip, LookAheadBounds look_ahead_bounds,
        unsigned most)
      : skip(walk_skip), bounds(look_ahead_bounds), most_threads(most) {
    in_flight.reserve(most);
  }

  // The subfolders that the walk will enter below a listed folder, for the look-ahead to list.
  Slots children_of(const Position& position, const Task& task, const Listing& listing) const {
    Slots children;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      const fs::FindEntry& entry = listing.entries[i];
      const Entering decision = entering(entry, task.ancestors, skip);
      if (decision != Entering::enter && decision != Entering::enter_unknown) continue;
      Position child = position;
      child.push_back(static_cast<std::uint32_t>(i));
      Task next{fs::host_join(task.host, entry.name), task.ancestors, entries_at_most(entry.size)};
      if (decision == Entering::enter) next.ancestors.push_back(entry.id);
      children.emplace_hint(children.end(), std::move(child), Slot{std::move(next), {}});
    }
    return children;
  }

  // Queues them (under the lock); returns how many.
  std::size_t queue(Slots& children) {
    const std::size_t count = children.size();
    pending.merge(children);
    return count;
  }

  bool is_in_flight(const Position& position) const {
    for (const Position* held : in_flight)
      if (*held == position) return true;
    return false;
  }

  // Wakes as many idle threads as there is new work for; each busy one takes more itself.
  // Threads are started only as the work asks for them, so that a small tree does not pay
  // for a crowd of them.
  void wake(std::size_t work) {
    const std::size_t waiting = static_cast<std::size_t>(idle);
    if (work >= waiting)
      work_ready.notify_all();
    else
      for (std::size_t i = 0; i < work; ++i) work_ready.notify_one();
    if (stopping) return;
    for (std::size_t more = work > waiting ? work - waiting : 0;
         more > 0 && threads.size() < most_threads; --more)
      threads.emplace_back(&Ahead::work, this);
  }

  bool held_back = false;  // the bound was met: wait until the walk has taken some

  bool may_start() {
    if (pending.empty()) return false;
    const std::size_t held = done.size() + in_flight.size();
    const std::size_t held_entries = entries + reserved;
    if (held >= bounds.folders || held_entries >= bounds.entries) held_back = true;
    if (held_back && held < bounds.folders * 3 / 4 && held_entries < bounds.entries * 3 / 4)
      held_back = false;
    if (held_back) return false;
    // A large folder waits for room, unless nothing else is held.
    const std::size_t next = pending.begin()->second.task.entries;
    return held == 0 || held_entries + next <= bounds.entries;
  }

  void work() {
    fs::keep_interruptions_away();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idle;
      work_ready.wait(lock, [this] { return stopping || may_start(); });
      --idle;
      if (stopping) return;
      Slots::node_type node = pending.extract(pending.begin());
      in_flight.push_back(&node.key());
      const std::size_t reserve = node.mapped().task.entries;
      reserved += reserve;
      lock.unlock();
      Slot& slot = node.mapped();
      slot.listing = read_listing(slot.task.host);
      Slots below = children_of(node.key(), slot.task, slot.listing);
      const std::size_t listed_entries = slot.listing.entries.size();
      lock.lock();
      in_flight.erase(std::find(in_flight.begin(), in_flight.end(), &node.key()));
      reserved -= reserve;
      const std::size_t children = queue(below);
      entries += listed_entries;
      done.insert(std::move(node));
      if (walk_waiting) listed.notify_one();
      if (children > 1) wake(children - 1);
    }
  }
};

std::pair<std::size_t, std::size_t> FolderReader::held() const {
  if (!ahead_) return {0, 0};
  std::lock_guard<std::mutex> lock(ahead_->mutex);
  return {ahead_->done.size() + ahead_->in_flight.size(), ahead_->entries};
}

FolderReader::FolderReader(const std::optional<fs::DirectoryId>& skip, unsigned threads,
                           LookAheadBounds bounds) {
  if (threads == 0) return;
  ahead_ = std::make_unique<Ahead>(skip, bounds, threads);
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

Listing FolderReader::take(const Position& position, const std::string& host,
                           const std::vector<fs::DirectoryId>& ancestors) {
  if (!ahead_) return read_listing(host);
  Ahead& ahead = *ahead_;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  for (;;) {
    auto listed = ahead.done.find(position);
    if (listed != ahead.done.end()) {
      const bool was_held_back = ahead.held_back;
      Ahead::Slots::node_type node = ahead.done.extract(listed);
      ahead.entries -= node.mapped().listing.entries.size();
      if (was_held_back && ahead.may_start()) ahead.work_ready.notify_all();
      lock.unlock();
      return std::move(node.mapped().listing);
    }
    if (!ahead.is_in_flight(position)) break;
    ahead.walk_waiting = true;
    ahead.listed.wait(lock);
    ahead.walk_waiting = false;
  }
  // Not begun (or not known, as the top is): listed here, at once, and what lies below it is
  // handed to the look-ahead. The walk never waits on a bound.
  Ahead::Slots::node_type unlisted;
  auto queued = ahead.pending.find(position);
  if (queued != ahead.pending.end()) unlisted = ahead.pending.extract(queued);
  lock.unlock();
  Listing listing = read_listing(host);
  Ahead::Slots below = ahead.children_of(position, Ahead::Task{host, ancestors}, listing);
  lock.lock();
  ahead.wake(ahead.queue(below));
  lock.unlock();  // before what is left of `unlisted` and `below` goes
  return listing;
}

}  // namespace walk
