// One file of an update's walk, as the copy pool's worker that takes it sees it: whether an old
// copy of its source stands for a new one (same size, modification time and bits), and where its
// copy is then, until the update renames it to its number after the table is committed.
#pragma once

#include <string>
#include <vector>

#include "copy/copy_pool.h"
#include "fs/fs.h"

namespace table_tool {

class Placement;

// A copy the journal names: where it is, and where it waits while its number changes.
struct OldCopy {
  std::string place;                    // a copy's name, or a temporary of an earlier update
  std::string moved;                    // its temporary (the place itself when that is one)
  bool shared = false;                  // another entry names the same place: no file's own
  const Placement* taken_by = nullptr;  // the file of this walk that may reuse it
};

class Placement final : public copy::StandIn {
 public:
  enum class State { waiting, placed, lost };  // not taken up yet; the copy is at at(); none

  // `written_as`: the name a new copy is made under (`new_name`, unless the old table names that
  // number).
  Placement(const fs::Folder& output, std::vector<OldCopy*> olds, std::string new_name,
            std::string written_as);

  // On the worker's thread: the quick check of each old copy against the source; the one that
  // matches is kept (moved where it waits), the others removed.
  bool in_place(const copy::CopyJob& job, fs::FileId& source) override;
  bool may_stand() const override { return !olds_.empty(); }
  void copied(bool made) override;

  // Read once every worker has ended.
  State state() const { return state_; }
  const std::string& at() const { return at_; }
  const std::string& new_name() const { return new_name_; }

 private:
  bool keep(const OldCopy& old, const std::string& found);

  const fs::Folder& output_;
  std::vector<OldCopy*> olds_;
  std::string new_name_;
  std::string written_as_;
  State state_ = State::waiting;
  std::string at_;
};

}  // namespace table_tool
