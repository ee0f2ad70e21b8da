// Depth-first walk of a directory tree: hands the relative path of every file whose name matches
// the mask to a handler, each directory's files before its subdirectories, in the order of
// fs::name_before. Each directory is opened once, from the open directory above it, checked by
// the identity of what was opened (never the output directory, never one already on the path
// down to it), and listed through that handle; the handler learns that handle before the files
// in it are handed over (WalkEvents::on_folder), so that it reads them from the folder that was
// checked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fs/fs.h"

namespace walk {

// The per-file handler: the relative path (valid until it returns) and the caller's user data.
using FileCallback = void (*)(const char* relative_path, void* user_data);

// What the walk tells its caller of the entries it passes over, and asks it, on the walk's
// thread. The defaults tell nothing and never stop.
class WalkEvents {
 public:
  // The folder whose files are handed over next, held open, and its relative path ("" for the
  // top): each file's relative path is that path, a backslash and the file's name in the folder
  // (the name alone at the top).
  virtual void on_folder(const std::shared_ptr<const fs::Folder>& folder,
                         const char* relative_path);
  // A directory already on the path from the top down to here: not entered again.
  virtual void on_cycle(const char* relative_path);
  // An entry whose name a relative path cannot hold (a separator, tab, CR or LF in it): a file,
  // or a folder, below which the walk still counts the files that match and gathers none
  // (`matching_below` is -1 for a file).
  virtual void on_refused(const char* relative_path, int matching_below);
  // A directory that the system would not list (no permission, an I/O error, a path it refuses):
  // nothing below it is gathered.
  virtual void on_unlisted(const char* relative_path, const fs::Status& why);
  // Asked before each file the walk would hand over and each subdirectory it would enter: true
  // when the walk must take no more.
  [[nodiscard]] virtual bool must_stop();

 protected:
  ~WalkEvents() = default;
};

struct WalkRules {
  WalkEvents* events = nullptr;  // none: nothing told, never stopped
  // A directory never entered, silently (the output directory).
  std::optional<fs::FileId> skip;
  // Folders listed ahead of the walk by threads of their own (none: 0; none either where the
  // address space is limited); the walk's order, its decisions and what it hands over are the
  // same either way.
  unsigned look_ahead_threads = 0;
  // How many folders the walk may hold open at once.
  std::size_t folder_handles = 1024;
  // The top, already open; none: the working directory, opened when the walk starts.
  std::shared_ptr<const fs::Folder> top;
  // A file of the run's own, never handed over: the table's temporary, made beside the table
  // before the walk (where it has a name).
  struct OwnFile {
    fs::FileId folder;
    std::string name;
  };
  std::optional<OwnFile> own_file;
};

// The threads that list folders ahead of the walk: enough requests at once for a cold disk.
constexpr unsigned look_ahead_threads = 32;

// Walks the directory named by `prefix` (empty: the top) and everything below it, each folder's
// files handed over by its files pass (walk_files) before its subfolders are entered; returns the
// number of handler calls.
int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules);

// True when a name can stand as one component of a relative path and of a table line.
bool name_is_recordable(const char* name);

}  // namespace walk
