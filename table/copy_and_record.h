// What the tool does with each file that the walk hands over: announce it, give it the next
// number, have it copied into the output directory as <number>.<extension> and record its table
// line. The copy itself is made by the context's CopyPool; a copy that fails is reported to the
// context's caller (on the walk's thread), keeps its number and loses its line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/fs.h"
#include "table/file_table.h"

namespace copy {
class CopyPool;
class Reuse;
}  // namespace copy

namespace table {

struct CopyFailure {
  const std::string& relative_path;
  const std::string& destination;  // the copy's path, for messages
  const fs::Status& status;
};

// How the handler tells its caller what it does, on the walk's thread. The defaults tell
// nothing.
class CopyEvents {
 public:
  virtual void on_announce(const char* relative_path);
  virtual void on_failure(const CopyFailure& failure);

 protected:
  ~CopyEvents() = default;
};

// An update's copies already in the output folder, which may be reused for new ones: asked on
// the walk's thread before each copy is handed to the pool, with nothing read from the disk.
class Reuses {
 public:
  // The reuse of the copy of `relative_path` numbered `new_name` (null: a plain copy), checked
  // by the worker that takes it.
  [[nodiscard]] virtual copy::Reuse* reuse(const char* relative_path,
                                           const std::string& new_name) = 0;

 protected:
  ~Reuses() = default;
};

struct WalkContext {
  const fs::Folder* output_dir;
  FileTable* table;
  copy::CopyPool* pool;
  CopyEvents* events = nullptr;  // none: nothing told
  int failures = 0;
  // The folder the files handed over now are in, held open (the walk tells it first).
  std::shared_ptr<const fs::Folder> source_folder;
  Reuses* reuses = nullptr;  // none: every file is copied
};

// The number of the file handled last: 0 at start, one more per file, never reset.
extern std::int32_t file_number;
// True once every number has been given (the last is 2,147,483,647): no further file can be
// taken.
[[nodiscard]] bool numbers_run_out();

// The extension of the last component of a relative path: what follows its last dot, or empty.
std::string file_extension(const char* path);

// The per-file handler for the walk; `user_data` is the WalkContext.
void copy_and_record(const char* relative_path, void* user_data);

// Takes the failed copies that the pool has seen so far: reports each, drops its table line and
// counts it. Called after each file, and by the driver once the pool has finished.
void settle_copies(WalkContext& context);

// Waits for the copies to end (those not begun are taken back on an interruption: their lines
// are dropped), then settles them. Returns how many were taken back.
[[nodiscard]] int finish_copies(WalkContext& context);

}  // namespace table
