// Depth-first walk of a directory tree: hands the relative path of every file whose name matches
// the mask to a handler, each directory's files before its subdirectories, in search order.
// Relative paths join components with one backslash and resolve against the working directory,
// which must not change while the walk runs.
#pragma once

#include <vector>

#include "fs/fs.h"

// The per-file handler: the relative path (valid until it returns) and the caller's user data.
using FileCallback = void (*)(const char* relative_path, void* user_data);

// What keeps a walk finite, and how it tells its caller what it passed over.
struct WalkGuard {
  // A directory never entered, silently (the output directory).
  bool has_skip = false;
  fs::DirectoryId skip;
  // A directory already on the path from the top down to here: not entered again.
  void (*on_cycle)(const char* relative_path, void* user) = nullptr;
  // An entry whose name a relative path cannot hold (a separator, tab, CR or LF in it).
  void (*on_refused)(const char* relative_path, void* user) = nullptr;
  // A directory that the system would not list because its path is too long.
  void (*on_unlisted)(const char* relative_path, const char* reason, void* user) = nullptr;
  void* user = nullptr;
  // Asked before each file and each subdirectory: true when the walk must take no more.
  bool (*stop)() = nullptr;

  // The identities of the directories from the top down to the one being walked.
  std::vector<fs::DirectoryId> ancestors;
};

// Walks the directory named by `prefix` (empty: the working directory) and everything below it;
// returns the number of handler calls.
int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              WalkGuard& guard);

// Hands over the matching files of the one directory named by `prefix`; returns how many.
int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               WalkGuard& guard);

// True when a name can stand as one component of a relative path and of a table line.
bool name_is_recordable(const char* name);
