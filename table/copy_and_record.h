// What the tool does with each file that the walk hands over: announce it, give it the next
// number, have it copied into the output directory as <number>.<extension> and record its table
// line. The copy itself is made by the context's CopyPool; a copy that fails is reported to the
// context's caller (on the walk's thread), keeps its number and loses its line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  const std::string& new_name;     // the copy's name in the output folder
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

// Whom the handler tells and asks beside the pool, each set by name.
struct Listeners {
  CopyEvents* events = nullptr;  // none: nothing told
  Reuses* reuses = nullptr;      // none: every file is copied
};

// The handler's user data, one per walk: the output folder and the table (which its caller
// owns, as the pool and the listeners, for the whole walk), and what the walk has told it of
// the folder whose files it hands over now.
class WalkContext {
 public:
  WalkContext(const fs::Folder& output_dir, FileTable& table, copy::CopyPool& pool,
              Listeners listeners = {});

  const fs::Folder& output_dir;
  FileTable& table;

  // The walk's files now come from `folder`, held open, at `relative_path` ("" for the top):
  // each file's name there is what its relative path holds after that and a separator.
  void enter_folder(std::shared_ptr<const fs::Folder> folder, std::string_view relative_path);
  // Tells the file taken up.
  void announce(const char* relative_path) const;
  // Hands the copy of the file at `relative_path`, recorded by the table's line `line`, to the
  // pool as `new_name` (or the reuse the update gives it), read from the folder entered last.
  void copy(std::size_t line, const char* relative_path, std::string new_name);
  // Takes the failed copies that the pool has seen so far: reports each, drops its table line
  // and counts it. Called after each file, and by the driver once the pool has finished.
  void settle_copies();
  // Waits for the copies to end (those not begun are taken back on an interruption: their
  // lines are dropped), then settles them. Returns how many were taken back.
  [[nodiscard]] int finish_copies();
  // The copies that failed: their lines are gone.
  int failures() const { return failures_; }

 private:
  copy::CopyPool& pool_;
  Listeners listeners_;
  std::shared_ptr<const fs::Folder> folder_;
  std::size_t name_at_ = 0;  // where a file's name begins in its relative path
  int failures_ = 0;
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

}  // namespace table
