#include "table_tool/restore_place.h"

#include <algorithm>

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
  std::vector<std::pair<std::string, std::size_t>> alike;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = names_.find(folded_key(job));
    if (found == names_.end()) return false;
    for (const auto& written : found->second)
      if (written.second != job.line && written.first != job.new_name) alike.push_back(written);
  }
  // Only where the table spells one name two ways in a folder is the folder listed.
  if (alike.empty()) return false;
  const fs::Listing listing = job.target->list(job.new_name.c_str());
  if (!listing.status.ok()) return false;
  for (const auto& entry : listing.entries)
    if (listing.name(entry) == job.new_name) return false;  // the names are told apart
  for (const auto& entry : listing.entries)
    for (const auto& [name, line] : alike)
      if (!entry.folder && listing.name(entry) == name) {
        other = line;
        return true;
      }
  return false;
}

std::string RestorePlacement::folded_key(const copy::CopyJob& job) {
  const fs::FileId& folder = job.target->id();
  return std::to_string(folder.volume) + ":" + std::to_string(folder.index) + "/" +
         fs::folded_name(job.new_name);
}

void RestorePlacement::claim(const copy::CopyJob& job, const fs::FileId& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  written_.emplace(id, job.line);
  names_[folded_key(job)].emplace_back(job.new_name, job.line);
}

void RestorePlacement::forget(const copy::CopyJob& job, const fs::FileId& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  written_.erase(id);
  const auto found = names_.find(folded_key(job));
  if (found == names_.end()) return;
  auto& written = found->second;
  written.erase(std::remove(written.begin(), written.end(), std::make_pair(job.new_name, job.line)),
                written.end());
  if (written.empty()) names_.erase(found);
}

bool RestorePlacement::unchanged(const copy::CopyJob& job) {
  if (!quick_) return false;
  const fs::FileStamp copy = job.folder->stamp(job.name, fs::Links::follow).value_or({});
  if (copy.type != fs::FileType::regular) return false;
  // What is there is looked at and claimed with no other line's rename between the two.
  const std::lock_guard<std::mutex> replacing(replacing_);
  const fs::FileStamp there = job.target->stamp(job.new_name, fs::Links::refuse).value_or({});
  if (there.type != fs::FileType::regular || copy.size != there.size ||
      copy.modified != there.modified)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another line's file: this one is copied, and refused as it takes the name.
  if (!written_.emplace(there.id, job.line).second) return false;
  names_[folded_key(job)].emplace_back(job.new_name, job.line);
  unchanged_.fetch_add(1, std::memory_order_relaxed);
  unchanged_bytes_.fetch_add(copy.size, std::memory_order_relaxed);
  return true;
}

fs::Status RestorePlacement::place(const copy::CopyJob& job, const fs::FileId& copy,
                                   fs::NameTaker& taker) {
  // The copy is claimed before it takes the name, so that another line's copy that finds it
  // there, at any moment, knows it for this line's.
  claim(job, copy);
  // Where the system's rename-if-free is not one step, no other copy's rename comes between.
  std::unique_lock<std::mutex> replacing(replacing_, std::defer_lock);
  if (!taker.one_step()) replacing.lock();
  fs::Status taken = taker.take_if_free();
  if (taken.kind != fs::ErrorKind::exists) {
    if (!taken.ok()) forget(job, copy);
    return taken;
  }
  if (!replacing.owns_lock()) replacing.lock();
  std::size_t other = 0;
  if (written_by_other(job, other)) {
    forget(job, copy);
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.emplace(job.line, other);
    return fs::Status::failure(fs::ErrorKind::exists, "another line restored that file");
  }
  taken = taker.take_over();
  if (!taken.ok()) forget(job, copy);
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
