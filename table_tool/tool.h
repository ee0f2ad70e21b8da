// corvanex-table: the way back from a table that corvanex wrote. `verify` proves that every
// copy the table names is the file it claims to be; `restore` puts the copies back at their
// relative paths below a folder; `plan` prints the table a run would write, and does nothing
// else. The table is outside input: it is read and checked whole
// before anything else is done.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "driver/exit_status.h"
#include "driver/refusal.h"
#include "fs/fs.h"
#include "table/table_reader.h"

namespace driver {
struct RunOptions;
struct CopyCounts;
}  // namespace driver
namespace copy {
struct CopyWorkers;
}  // namespace copy

namespace table_tool {

// The exit statuses are corvanex's own.
using driver::exit_incomplete;
using driver::exit_ok;
using driver::exit_refused;
using driver::exit_usage;

// The whole program behind main: arguments, command, summary; returns the exit status.
// `workers` (tests): the copy workers of a restore; none: the machine's.
[[nodiscard]] int run_command_line(int argc, char** argv,
                                   const copy::CopyWorkers* workers = nullptr);

// The table, read and checked whole; a refusal (a bad table, one that cannot be read or held)
// says why instead.
struct Opened {
  std::vector<table::TableEntry> entries;
  driver::Refusal refusal;
};
[[nodiscard]] Opened read_table_file(const char* table_file);
// Where two lines of a table name one path, or one copy (which no gather writes, and which no
// program can take: one file restored twice, one copy that is two files'), a refusal naming
// both lines of the first such pair; `shown`: the table file as messages name it.
[[nodiscard]] driver::Refusal repeated_lines(const std::vector<table::TableEntry>& entries,
                                             const std::string& shown);
// An update with no table in place into an output folder that holds files of the copies' form:
// a refusal naming the first, since no update can take or place them (a gather replaces them).
[[nodiscard]] driver::Refusal unnamed_copies_refusal(const fs::Folder& output,
                                                     const std::string& output_shown);
// Holds the table's lock as a reader's in `holder`, so that no run or update of it moves its
// copies meanwhile; refused where one is under way.
[[nodiscard]] driver::Refusal hold_table(const char* table_file, bool verifying,
                                         fs::Folder& holder);
// Opens a folder the user named (`what` it is, for the message), or refuses it as `kind`.
driver::Refusal open_folder(driver::Refusal::Kind kind, const char* what, const char* path,
                            fs::Folder& folder);

// A folder the user named: open, and its path as typed in the host's form, for messages.
struct Typed {
  const fs::Folder& folder;
  std::string path;
};
// `ignore_extra`: the files of the copies' form that no line names are counted, not failed.
[[nodiscard]] int verify(const Opened& table, const Typed& input, const Typed& output,
                         bool ignore_extra = false);
// `tree` is the folder the user named: it is made only when a file is restored into it.
struct RestoreOptions {
  bool quick = false;  // a file whose size and modification time are its copy's is not written
  const copy::CopyWorkers* workers = nullptr;  // none: the machine's
  // The output folder as the user typed it, for messages, as verify names its copies; none:
  // the path the system gives the folder.
  const char* output_typed = nullptr;
};
[[nodiscard]] int restore(const Opened& table, const fs::Folder& output, const char* tree,
                          const RestoreOptions& options);

// Walks the input tree as a run of corvanex with `mask` would and prints the table that run
// would write; nothing is copied or created.
[[nodiscard]] int plan(const char* mask, const char* input_dir);

struct UpdateOptions {
  bool drop_unmatched = false;  // old lines whose files the mask no longer takes are dropped
  const driver::RunOptions* run = nullptr;  // tests: the workers; none: the defaults
  driver::CopyCounts* engine = nullptr;     // tests: told the copy engine's counts
};
// The refusal of an update whose mask or input folder no longer takes files the old table
// names that are still there; `table_shown` and `input_shown` are the paths as typed.
driver::Refusal unmatched_refusal(const std::string& table_shown, const char* mask,
                                  const fs::Folder& input, const std::string& input_shown,
                                  const std::vector<table::TableEntry>& entries);
// What an update's walk reached of the sources whose copies the table or the journal names.
struct Reach {
  std::vector<std::string> known;  // those sources: the table's in its order, then the journal's
  std::unordered_set<std::string> walked;  // the files the walk handed over
  // Handed over, neither reused nor copied again, while an old copy is there: in walk order.
  std::vector<std::string> not_made;
};
// Where sources that are still there were not reached, or not copied again while their old
// copies are there, an update moves and removes nothing (it would remove the copies of files
// that are still there): the text that says so, naming how many and the first in the table's
// order; else nothing. The plan of an update decides by it as the update does.
[[nodiscard]] std::string unreached_refusal(const std::string& table_shown, const fs::Folder& input,
                                            bool drop_unmatched, const Reach& reach);
// update --plan: what an update with these operands (table, mask, input, output) would copy,
// move and remove, printed; nothing is changed.
[[nodiscard]] int plan_update(const char* const* operands, bool drop_unmatched);

// One file of an update or of its plan, where records are printed (--json, --null): its path,
// its copy's old and new names (empty where there is none) and the action (copy, move, keep,
// remove; an update also tells stay and wait, for a copy it could not bring to its number).
void print_update_record(const char* action, const std::string& relative_path,
                         const std::string& old_name, const std::string& new_name);

// update: the output folder and the table made what `corvanex <mask> <input> <output> <table>`
// would make into an empty folder, reusing the copies of unchanged files; `operands` as the
// command line gave them (table, mask, input, output).
[[nodiscard]] int update(const char* const* operands, const UpdateOptions& options);

// The relative path of the table in the host's form.
std::string host_relative(const std::string& relative_path);

// The threads that suit `wanted` parallel tasks of `descriptors` each on this machine.
unsigned worker_count(unsigned wanted, std::size_t descriptors);
// The size of the copy `name` in the output folder, for a status line's bytes to do (0 where it
// cannot be had: its failure is told where the copy is read).
std::uint64_t copy_size(const fs::Folder& output, const std::string& name);

}  // namespace table_tool
