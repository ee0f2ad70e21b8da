// The folders of a restore below its tree: checked before anything is written, opened (and made
// where missing) from the one above them, held while the copies into them run, and those it
// made and left empty removed at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/refusal.h"
#include "fs/fs.h"
#include "table/table_reader.h"

namespace table_tool {

// The folders of a table's paths that exist below the tree: refused where one of them is the
// copies' folder (writing there would write over what is read). `tree_shown`: the tree folder
// as the user typed it, whose paths the messages name.
driver::Refusal check_folders(const std::vector<table::TableEntry>& entries,
                              const fs::Folder& output, const fs::Folder& tree,
                              const std::string& tree_shown);

// The path of the first `count` of `components` below the tree folder as the user typed it.
std::string shown_below(const std::string& tree_shown, const std::vector<std::string>& components,
                        std::size_t count);

// The folders on the way to each restored file, opened from the tree down, each from the one
// above it: a link there is followed only where it stays inside the tree. The tables' lines come
// in walk order, so the folders of the last path are kept for the next.
class FolderChain {
 public:
  FolderChain(const fs::Folder& tree, std::string tree_shown, const fs::Folder& output)
      : tree_(tree), tree_shown_(std::move(tree_shown)), output_(output) {}
  // The folder that holds the file of `components` (its name last), opened or made; the reason
  // (the folder named in it, below the tree as typed) where it cannot be. Before a folder is made,
  // `may_make` is asked: its failure is returned, and nothing is made.
  [[nodiscard]] fs::Status folder_for(const std::vector<std::string>& components,
                                      const std::function<fs::Status()>& may_make,
                                      std::shared_ptr<const fs::Folder>& folder);
  // Lets go of every folder held; where `some_failed`, removes those made that are empty, newest
  // first (a folder is made only for a file restored into it: the others hold one).
  void remove_empty_made(bool some_failed);

 private:
  struct Step {
    std::string name;
    std::shared_ptr<const fs::Folder> folder;
  };
  // A folder made, known by the path of the folder it was made in and that folder's identity,
  // so that no descriptor is held for it until the end.
  struct Made {
    std::string parent;  // empty: the tree
    fs::FileId parent_id;
    std::string name;
  };
  fs::Status open_below(std::size_t depth, const std::vector<std::string>& components,
                        const std::function<fs::Status()>& may_make);

  const fs::Folder& tree_;
  const std::string tree_shown_;
  const fs::Folder& output_;
  std::vector<Step> chain_;  // the folders of the last path, from the tree down
  std::vector<Made> made_;
};

}  // namespace table_tool
