#include "table_tool/update_place.h"

#include <utility>

#include "table_tool/update_journal.h"

namespace table_tool {

Placement::Placement(const fs::Folder& output, std::vector<OldCopy*> olds, std::string new_name,
                     std::string written_as)
    : output_(output),
      olds_(std::move(olds)),
      new_name_(std::move(new_name)),
      written_as_(std::move(written_as)) {}

bool Placement::in_place(const copy::CopyJob& job, fs::FileId& source) {
  state_ = State::lost;
  if (olds_.empty()) return false;
  fs::FileStamp from;
  const bool known = job.folder->stamp(job.name, fs::Links::follow, from).ok() &&
                     from.type == fs::FileType::regular;
  const OldCopy* kept = nullptr;
  std::string found;
  for (const OldCopy* old : olds_) {
    for (const std::string* name : {&old->place, &old->moved}) {
      if (name == &old->moved && old->moved == old->place) break;
      fs::FileStamp copy;
      if (!output_.stamp(*name, fs::Links::refuse, copy).ok() || copy.type == fs::FileType::missing)
        continue;
      if (kept == nullptr && known && copy == from) {
        kept = old;
        found = *name;
      } else {
        // Another content: a line of the old table that names it names a missing copy now.
        static_cast<void>(output_.remove(*name));
      }
      break;  // a copy is at one of its two names only
    }
  }
  if (kept == nullptr || !keep(*kept, found)) return false;
  source = from.id;
  state_ = State::placed;
  return true;
}

// Puts the old copy found at `found` where it waits for the table: at its number where no other
// line of the old table names that, else at its temporary.
bool Placement::keep(const OldCopy& old, const std::string& found) {
  at_ = found;
  if (found == new_name_) return true;
  std::string to = new_name_;
  if (written_as_ != new_name_ && old.place != new_name_) {
    if (is_temporary(found)) return true;
    to = old.moved;
  }
  if (output_.rename(found, to).ok()) {
    at_ = to;
    return true;
  }
  static_cast<void>(output_.remove(found));  // copied again instead
  return false;
}

void Placement::copied(bool made) {
  state_ = made ? State::placed : State::lost;
  at_ = written_as_;
}

}  // namespace table_tool
