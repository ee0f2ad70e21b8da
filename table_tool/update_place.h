// One file of an update's walk, as the copy pool's worker that takes it sees it: whether one of
// the copies known for its source is still its copy (same size, modification time and bits; one
// the journal knows only where its identity matches), or else the copy made under a temporary.
// Nothing is moved or removed here: the update's protocol does that once every copy has ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "copy/copy_pool.h"
#include "fs/fs.h"

namespace table_tool {

// A copy that may be a file's old one: where it is, and what identity it must have (none: the
// table in place names it, and its name is trusted).
struct Known {
  std::string name;
  std::optional<fs::FileId> id;
};

class Placement final : public copy::Reuse {
 public:
  enum class State { none, reused, copied };  // not done (failed or never begun); at at()

  Placement(const fs::Folder& output, std::string relative_path, std::vector<Known> known,
            std::string new_name, std::string copy_name);

  // On the worker's thread.
  bool reused(const copy::CopyJob& job, fs::FileId& source) override;
  bool likely() const override { return !known_.empty(); }
  const std::string& copy_name() const override { return copy_name_; }
  void copied(bool made) override;

  // Read once every worker has ended.
  State state() const { return state_; }
  const std::string& at() const { return at_; }  // where its copy is now
  const fs::FileId& id() const { return id_; }
  const std::string& relative_path() const { return relative_path_; }
  const std::string& new_name() const { return new_name_; }
  const std::vector<Known>& known() const { return known_; }

 private:
  const fs::Folder& output_;
  std::string relative_path_;
  std::vector<Known> known_;
  std::string new_name_;
  std::string copy_name_;
  State state_ = State::none;
  std::string at_;
  fs::FileId id_;
};

}  // namespace table_tool
