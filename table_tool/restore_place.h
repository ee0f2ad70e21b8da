// What a restore's copy asks on the worker that makes it: whether its file is already there
// (a quick restore), and, as it takes its name, whether another line of the same restore wrote
// that very file. Files are told apart by identity, after the system has resolved the name: case
// folding, short names and normalisation are the file system's business. Where a file system
// gives one file an identity for each path that reaches it (exFAT through FUSE, for the file
// and for each folder on its way), two paths that differ in case alone are one file unless the
// folder where they part lists both spellings.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "copy/copy_pool.h"
#include "table/table_reader.h"

namespace table_tool {

class RestorePlacement final : public copy::JobHooks {
 public:
  // `quick`: a file whose size and modification time are its copy's is left as it is. The jobs'
  // lines are those of `entries`, their paths below `tree` (opened before the first job).
  RestorePlacement(bool quick, const std::vector<table::TableEntry>& entries,
                   const fs::Folder& tree)
      : quick_(quick), entries_(entries), tree_(tree) {}

  // True where the job's file need not be written (a quick restore's, whose size and time are
  // its copy's), which is then claimed for its line.
  bool unchanged(const copy::CopyJob& job);
  fs::Status place(const copy::CopyJob& job, const fs::FileId& copy, fs::NameTaker& taker) override;
  [[nodiscard]] bool stop_requested() const override { return fs::interrupted(); }

  // The other line whose file the copy of `line` would have replaced, where that is why it was
  // not restored.
  [[nodiscard]] bool same_file_as(std::size_t line, std::size_t& other) const;
  // The files left as they were.
  std::size_t unchanged_count() const { return unchanged_.load(std::memory_order_relaxed); }
  // Their bytes.
  std::uint64_t unchanged_bytes() const { return unchanged_bytes_.load(std::memory_order_relaxed); }

 private:
  struct IdHash {
    std::size_t operator()(const fs::FileId& id) const {
      return std::hash<std::uint64_t>()(id.index * 31 + id.volume);
    }
  };
  // The line that wrote (or is writing) the file at the job's place, where another did.
  bool written_by_other(const copy::CopyJob& job, std::size_t& other);
  // True where the job's path reaches, by the file system's folding, a file another line wrote
  // (or left unchanged) under a path that differs in case alone, though the identities differ.
  bool spelt_otherwise(const copy::CopyJob& job, std::size_t& other);
  // True where the job's path and the path of line `other`, which differ in case alone, reach
  // one file: no folder where their spellings part lists both.
  bool one_place(const copy::CopyJob& job, std::size_t other) const;
  // The job's path with each name folded: one key for the paths of one file where case is
  // folded, in its folders' names too.
  std::string folded_key(const copy::CopyJob& job) const;
  // place, once the job's copy is claimed; `key` is the job's folded_key.
  fs::Status place_claimed(const copy::CopyJob& job, const fs::FileId& copy, const std::string& key,
                           fs::NameTaker& taker);
  // Claims the job's name (its folded `key`) and `id` for its line: both, or neither where
  // memory runs out (std::bad_alloc).
  void claim(const copy::CopyJob& job, const fs::FileId& id, const std::string& key);
  // Takes the job's claim on its name and on `id` back, without memory: its copy does not take
  // the name.
  void forget(const copy::CopyJob& job, const fs::FileId& id, const std::string& key);

  const bool quick_;
  const std::vector<table::TableEntry>& entries_;
  const fs::Folder& tree_;
  mutable std::mutex mutex_;  // the maps
  // Held while a copy looks at what holds its name and renames over it, so that no other copy
  // comes between the look and the rename; a copy whose name is free takes it without.
  std::mutex replacing_;
  std::unordered_map<fs::FileId, std::size_t, IdHash> written_;  // a file: the line that wrote it
  std::unordered_map<std::size_t, std::size_t> refused_;         // a line: the other one
  // A folded key: the lines that write under it.
  std::unordered_map<std::string, std::vector<std::size_t>> names_;
  std::atomic<std::size_t> unchanged_{0};
  std::atomic<std::uint64_t> unchanged_bytes_{0};
};

}  // namespace table_tool
