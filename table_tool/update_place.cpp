/*
 * Settles whether one source keeps an old copy or gets a new one. Both reused() and copied() first
 * reset the state to none, then set state, place and identity together, so at() and id() count
 * only when the state is not none.
 */
#include "table_tool/update_place.h"

#include <utility>

namespace table_tool {

Placement::Placement(const fs::Folder& output, std::string relative_path, std::vector<Known> known,
                     std::string new_name, std::string copy_name)
    : output_(output),
      relative_path_(std::move(relative_path)),
      known_(std::move(known)),
      new_name_(std::move(new_name)),
      copy_name_(std::move(copy_name)) {}

bool Placement::reused(const copy::CopyJob& job, fs::FileId& source) {
  state_ = State::none;
  if (known_.empty()) return false;
  const fs::FileStamp from = job.folder->stamp(job.name, fs::Links::follow).value_or({});
  if (from.type != fs::FileType::regular) return false;
  // The first candidate that passes wins, so the order of known_ matters; source is written only
  // then.
  for (const Known& known : known_) {
    const fs::FileStamp copy = output_.stamp(known.name, fs::Links::refuse).value_or({});
    if (copy.type != fs::FileType::regular || (known.id && *known.id != copy.id) ||
        !fs::kept_as(from, copy))
      continue;
    state_ = State::reused;
    at_ = known.name;
    id_ = copy.id;
    source = from.id;
    return true;
  }
  return false;
}

void Placement::copied(bool made) {
  state_ = State::none;
  if (!made) return;
  // Its identity is what lets a later update tell it from a file put at its name meanwhile.
  const fs::FileStamp copy = output_.stamp(copy_name_, fs::Links::refuse).value_or({});
  // Even a copy reported as made stays at none when no regular file is found under its name.
  if (copy.type != fs::FileType::regular) return;
  state_ = State::copied;
  at_ = copy_name_;
  id_ = copy.id;
}

}  // namespace table_tool
