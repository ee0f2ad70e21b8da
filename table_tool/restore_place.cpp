#include "table_tool/restore_place.h"

#include <algorithm>
#include <new>
#include <optional>

namespace table_tool {

bool RestorePlacement::written_by_other(const copy::CopyJob& job, std::size_t& other) {
  // What the name holds itself: a link there is replaced, never followed.
  const fs::Result<fs::Folder::Found> there = job.target->look_up(job.new_name, fs::Links::refuse);
  if (!there.ok() || there->type == fs::FileType::missing) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = written_.find(there->id);
    if (found != written_.end()) {
      if (found->second == job.line) return false;
      other = found->second;
      return true;
    }
  }
  return spelt_otherwise(job, other);
}

bool RestorePlacement::spelt_otherwise(const copy::CopyJob& job, std::size_t& other) {
  std::vector<std::size_t> alike;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = names_.find(folded_key(job));
    if (found == names_.end()) return false;
    for (const std::size_t line : found->second)
      if (line != job.line && entries_[line].relative_path != entries_[job.line].relative_path)
        alike.push_back(line);
  }
  // Only where the table spells one path two ways are folders listed.
  for (const std::size_t line : alike)
    if (one_place(job, line)) {
      other = line;
      return true;
    }
  return false;
}

bool RestorePlacement::one_place(const copy::CopyJob& job, std::size_t other) const {
  const std::vector<std::string> path = table::components_of(entries_[job.line].relative_path);
  const std::vector<std::string> others = table::components_of(entries_[other].relative_path);
  if (path.size() != others.size()) return false;
  std::string above;  // the folder where the spellings part, from the tree
  for (std::size_t depth = 0; depth < path.size(); above = fs::host_join(above, path[depth++])) {
    if (path[depth] == others[depth]) continue;
    // Up to here the two paths are one: the folder above is the job's own, or one reached from
    // the tree as the job's folders were (a link inside the tree followed as they followed it).
    const bool last = depth + 1 == path.size();
    const fs::Folder* folder = last ? job.target.get() : &tree_;
    std::optional<fs::Result<fs::Folder>> reached;
    if (!last && depth > 0) {
      reached.emplace(tree_.open_path_within(above));
      if (!reached->ok()) return true;  // not to be told: neither is written over the other
      folder = &**reached;
    }
    // Folders are listed whatever the mask; a file where its name matches, case folded.
    const fs::Listing listing = folder->list(path[depth].c_str());
    if (!listing.status.ok()) return true;
    bool spelt = false;
    bool spelt_other = false;
    for (const auto& entry : listing.entries) {
      const std::string name = listing.name(entry);
      spelt = spelt || name == path[depth];
      spelt_other = spelt_other || name == others[depth];
    }
    if (spelt && spelt_other) return false;  // two entries: the folder tells the spellings apart
  }
  return true;
}

std::string RestorePlacement::folded_key(const copy::CopyJob& job) const {
  std::string key;
  for (const std::string& name : table::components_of(entries_[job.line].relative_path))
    key += fs::folded_name(name) + '/';
  return key;
}

void RestorePlacement::claim(const copy::CopyJob& job, const fs::FileId& id,
                             const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::size_t>& lines = names_[key];
  try {
    lines.push_back(job.line);
    written_.emplace(id, job.line);
  } catch (const std::bad_alloc&) {
    lines.erase(std::remove(lines.begin(), lines.end(), job.line), lines.end());
    if (lines.empty()) names_.erase(key);
    throw;
  }
}

void RestorePlacement::forget(const copy::CopyJob& job, const fs::FileId& id,
                              const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  written_.erase(id);
  const auto found = names_.find(key);
  if (found == names_.end()) return;
  auto& written = found->second;
  written.erase(std::remove(written.begin(), written.end(), job.line), written.end());
  if (written.empty()) names_.erase(found);
}

bool RestorePlacement::unchanged(const copy::CopyJob& job) {
  if (!quick_) return false;
  const fs::FileStamp copy = job.folder->stamp(job.name, fs::Links::follow).value_or({});
  if (copy.type != fs::FileType::regular) return false;
  // What is there is looked at and claimed with no other line's rename between the two.
  const std::lock_guard<std::mutex> replacing(replacing_);
  const fs::FileStamp there = job.target->stamp(job.new_name, fs::Links::refuse).value_or({});
  // Size and time alone, the time as the tree's file system keeps it (exFAT's 10 ms, FAT's 2 s):
  // a file restored there is found unchanged the next time.
  fs::FileStamp as_kept = there;
  as_kept.bits = copy.bits;
  if (there.type != fs::FileType::regular || !fs::kept_as(copy, as_kept)) return false;
  // Another line's file: this one is copied, and refused as it takes the name.
  std::size_t other = 0;
  if (spelt_otherwise(job, other)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!written_.emplace(there.id, job.line).second) return false;
  names_[folded_key(job)].push_back(job.line);
  unchanged_.fetch_add(1, std::memory_order_relaxed);
  unchanged_bytes_.fetch_add(copy.size, std::memory_order_relaxed);
  return true;
}

fs::Status RestorePlacement::place(const copy::CopyJob& job, const fs::FileId& copy,
                                   fs::NameTaker& taker) {
  std::string key;
  bool claimed = false;
  try {
    key = folded_key(job);
    // The copy is claimed before it takes the name, so that another line's copy that finds it
    // there, at any moment, knows it for this line's.
    claim(job, copy, key);
    claimed = true;
    return place_claimed(job, copy, key, taker);
  } catch (const std::bad_alloc&) {
    // On a worker, whose copy then fails with the reason: the claim is taken back without
    // memory, and the copy is removed as any that fails.
    if (claimed) forget(job, copy, key);
    return fs::Status::failure(fs::ErrorKind::no_resources, "not enough memory");
  }
}

fs::Status RestorePlacement::place_claimed(const copy::CopyJob& job, const fs::FileId& copy,
                                           const std::string& key, fs::NameTaker& taker) {
  // Where the system's rename-if-free is not one step, no other copy's rename comes between.
  std::unique_lock<std::mutex> replacing(replacing_, std::defer_lock);
  if (!taker.one_step()) replacing.lock();
  fs::Status taken = taker.take_if_free();
  if (taken.kind != fs::ErrorKind::exists) {
    if (!taken.ok()) forget(job, copy, key);
    return taken;
  }
  if (!replacing.owns_lock()) replacing.lock();
  std::size_t other = 0;
  if (written_by_other(job, other)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refused_.emplace(job.line, other);
    }
    forget(job, copy, key);
    return fs::Status::failure(fs::ErrorKind::exists, "another line restored that file");
  }
  taken = taker.take_over();
  if (!taken.ok()) forget(job, copy, key);
  return taken;
}

bool RestorePlacement::same_file_as(std::size_t line, std::size_t& other) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = refused_.find(line);
  if (found == refused_.end()) return false;
  other = found->second;
  return true;
}

}  // namespace table_tool
