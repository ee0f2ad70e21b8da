// What a restore's copy asks on the worker that makes it: whether its file is already there
// (a quick restore), and, as it takes its name, whether another line of the same restore wrote
// that very file. Files are told apart by identity, after the system has resolved the name: case
// folding, short names and normalisation are the file system's business. Where a file system
// gives one file an identity for each name that reaches it (exFAT through FUSE), two names of a
// folder that differ in case alone are one file where its listing holds only the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "copy/copy_pool.h"

namespace table_tool {

class RestorePlacement final : public copy::JobHooks {
 public:
  // `quick`: a file whose size and modification time are its copy's is left as it is.
  explicit RestorePlacement(bool quick) : quick_(quick) {}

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
  // True where the job's name reaches, by the file system's folding, a file another line wrote
  // under a name that differs in case alone, though the identities differ.
  bool spelt_otherwise(const copy::CopyJob& job, std::size_t& other);
  // The job's folder and its name as folded: one key for the names of one file where case is
  // folded.
  static std::string folded_key(const copy::CopyJob& job);
  // Claims the job's name (and `id`) for its line.
  void claim(const copy::CopyJob& job, const fs::FileId& id);
  // Takes the job's claim on its name and on `id` back: its copy does not take the name.
  void forget(const copy::CopyJob& job, const fs::FileId& id);

  const bool quick_;
  mutable std::mutex mutex_;  // the maps
  // Held while a copy looks at what holds its name and renames over it, so that no other copy
  // comes between the look and the rename; a copy whose name is free takes it without.
  std::mutex replacing_;
  std::unordered_map<fs::FileId, std::size_t, IdHash> written_;  // a file: the line that wrote it
  std::unordered_map<std::size_t, std::size_t> refused_;         // a line: the other one
  // A folded key: the names the lines write under it, each with its line.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::size_t>>> names_;
  std::atomic<std::size_t> unchanged_{0};
  std::atomic<std::uint64_t> unchanged_bytes_{0};
};

}  // namespace table_tool
