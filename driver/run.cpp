#include "driver/run.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "copy/prefetcher.h"
#include "driver/make_path.h"
#include "driver/progress.h"
#include "driver/report.h"
#include "driver/shares.h"
#include "fs/fs.h"
#include "table/copy_and_record.h"
#include "table/table_line.h"
#include "walk/walk.h"

namespace driver {
namespace {

// What the copies tell the run: each file taken up (its "Processing: " line and the status
// line's count), and each copy that failed.
class CopyReport final : public table::CopyEvents {
 public:
  // `output_typed`: the output folder as the messages name it, where that is as it was typed;
  // empty: a copy is named by its absolute path.
  CopyReport(Progress& progress, std::atomic<std::uint64_t>& taken, std::string output_typed)
      : progress_(progress), taken_(taken), output_typed_(std::move(output_typed)) {}

  void on_announce(const char* relative_path) override {
    print_processing(relative_path);
    taken_.fetch_add(1, std::memory_order_relaxed);
  }

  void on_failure(const table::CopyFailure& failure) override {
    const Progress::Aside aside(&progress_);
    const std::string destination = output_typed_.empty()
                                        ? failure.destination
                                        : fs::host_join(output_typed_, failure.new_name);
    report_error("cannot copy " + printable(failure.relative_path.c_str()) + " to " +
                 printable(destination.c_str()) + ": " + copy_failure_reason(failure.status));
  }

 private:
  Progress& progress_;
  std::atomic<std::uint64_t>& taken_;
  const std::string output_typed_;
};

// What the walk tells the run: the folder whose files come next goes to the handler's context,
// what it passes over is reported. And what it asks: whether to take no more.
class WalkReport final : public walk::WalkEvents {
 public:
  WalkReport(table::WalkContext& context, const copy::CopyPool& pool, Progress& progress)
      : context_(context), pool_(pool), progress_(progress) {}

  int files_passed_over = 0;  // found but not gathered
  int folders_passed_over = 0;
  bool out_of_numbers = false;  // the walk stopped because every number had been given

  void on_folder(const std::shared_ptr<const fs::Folder>& folder,
                 const char* relative_path) override {
    context_.enter_folder(folder, relative_path);
  }

  void on_cycle(const char* relative_path) override {
    const Progress::Aside aside(&progress_);
    report_cycle(relative_path);
  }

  void on_refused(const char* relative_path, int matching_below) override {
    const Progress::Aside aside(&progress_);
    files_passed_over += report_unrecordable(relative_path, matching_below);
  }

  void on_unlisted(const char* relative_path, const fs::Status& why) override {
    const Progress::Aside aside(&progress_);
    ++folders_passed_over;
    report_unlisted(relative_path, why.reason);
  }

  bool must_stop() override {
    if (fs::interrupted() || pool_.out_of_memory()) return true;
    if (!table::numbers_run_out()) return false;
    out_of_numbers = true;
    return true;
  }

 private:
  table::WalkContext& context_;
  const copy::CopyPool& pool_;
  Progress& progress_;
};

// Asked while the run waits on its copies: an interruption ends the wait.
class Interruption final : public copy::StopTest {
 public:
  bool stop_requested() const override { return fs::interrupted(); }
};

std::string failure_text(const char* what, const std::string& path, const fs::Status& status) {
  return std::string(what) + " " + printable(path.c_str()) + ": " + status.reason;
}

// What a run holds once it has been prepared: the folders it started in, reads and writes into,
// the folders that it created on the way to the last, and the table file, open.
struct Prepared {
  fs::Folder start;
  std::shared_ptr<fs::Folder> input = std::make_shared<fs::Folder>();
  fs::Folder output;
  PathRequests made;             // the folders created on the way, outermost first
  std::string table_file;        // the table's name in the host's form
  bool table_is_stdout = false;  // the table goes out through stdout
  std::unique_ptr<fs::OutputFile> table = std::make_unique<fs::OutputFile>();
};

// The checks that need nothing created; a refusal names what is wrong.
Refusal check(const Arguments& arguments, Prepared& prepared) {
  Refusal refusal = refuse_mask(arguments.mask);
  if (refusal.refused()) return refusal;
  if (arguments.output_dir[0] == '\0')
    return {Refusal::Kind::arguments, "the output directory is empty"};
  fs::Result<fs::Folder> started = fs::Folder::open(".");
  if (!started.ok())
    return {Refusal::Kind::start, "cannot read the working directory: " + started.status().reason};
  prepared.start = std::move(*started);
  return refuse_input(arguments.input_dir, *prepared.input);
}

// The table file must not destroy what the run reads or makes: a source of the run (a file of
// the input tree that the mask takes) or a copy's place. Judged by the identity of the folder
// it will really be written in and the name it will really replace (a link followed to where
// it leads), so that every spelling of it is caught; a name not taken yet is never a source.
Refusal check_table_file(const Arguments& arguments, const Prepared& prepared) {
  const fs::OutputFile& table = *prepared.table;
  const fs::Folder& holder = table.folder();
  const std::string shown = printable(prepared.table_file.c_str());
  if (holder.id() == prepared.output.id() && table::has_copy_form(table.name()))
    return {Refusal::Kind::table,
            "the table file " + shown +
                " would take the place of a copy in the output directory; name a table file "
                "outside it, or one that is not a number, a dot and an extension"};
  if (table.replaces_a_file() && fs::wildcard_match(arguments.mask, table.name().c_str()) &&
      holder.is_within(prepared.input->id()) && !holder.is_within(prepared.output.id()))
    return {Refusal::Kind::table,
            "the table file " + shown +
                " is one of the files this run gathers; name a table file outside the input "
                "directory, or one that the mask does not take"};
  return {};
}

// Creates the output directory, makes sure the run can write into it alone and can write its
// table, and enters the input directory.
Refusal prepare(const Arguments& arguments, Prepared& prepared) {
  const fs::Status created =
      make_path(arguments.output_dir, create_directory_as_typed, &prepared.made);
  const std::string output = fs::host_path(arguments.output_dir);
  fs::Result<fs::Folder> output_folder = fs::Folder::open(output.c_str());
  fs::Status status = output_folder.status();
  if (output_folder.ok()) prepared.output = std::move(*output_folder);
  // A folder that could not be made on the way is why, with the reason its request was given.
  const PathRequests& made = prepared.made;
  if (!created.ok() && status.kind == fs::ErrorKind::not_found && !made.refused.empty())
    return {Refusal::Kind::output,
            "cannot create folder " + printable(fs::host_path(made.refused.c_str()).c_str()) +
                " of output directory " + printable(output.c_str()) + ": " + made.why.reason};
  if (status.ok() && prepared.output.id() == prepared.input->id())
    return {Refusal::Kind::output,
            "the output directory is the input directory: " + printable(output.c_str())};
  if (status.ok()) status = prepared.output.check_writable();
  if (status.ok()) status = prepared.output.lock_for_run();
  if (status.kind == fs::ErrorKind::busy) status.reason = "another run is writing into it";
  if (!status.ok())
    return {Refusal::Kind::output,
            failure_text("cannot write into output directory", output, status)};
  prepared.table_file = fs::host_path(arguments.table_file_name);
  prepared.table_is_stdout = fs::is_standard_output(prepared.table_file.c_str());
  if (!prepared.table_is_stdout) {
    // Made now, beside where the table goes: a table that cannot be written is known before
    // any copy is made.
    fs::Status opened = prepared.table->open_typed(prepared.table_file.c_str());
    // One run or update of a table at a time, whatever output folder each writes into.
    if (opened.ok() && !prepared.table->is_direct())
      opened = prepared.table->folder().lock_name(prepared.table->name());
    if (opened.kind == fs::ErrorKind::busy)
      opened.reason =
          "another run or update is writing it, or a verify or restore reading it; nothing was "
          "changed";
    if (!opened.ok())
      return {Refusal::Kind::table,
              failure_text("cannot write table file", prepared.table_file, opened)};
    Refusal table_clash = check_table_file(arguments, prepared);
    if (table_clash.refused()) return table_clash;
  }
  const fs::Status entered = prepared.input->enter();
  if (!entered.ok())
    return {Refusal::Kind::input, failure_text("cannot enter input directory",
                                               fs::host_path(arguments.input_dir), entered)};
  return {};
}

// An update's own start, once the run is prepared: its table must be a file it can read back.
Refusal begin_hooked(const Arguments& arguments, RunHooks& hooks, Prepared& prepared) {
  if (prepared.table_is_stdout || prepared.table->is_direct())
    return {Refusal::Kind::table, "the table file " + printable(prepared.table_file.c_str()) +
                                      " of an update must be a file, which it reads back"};
  return hooks.before_walk(arguments, *prepared.input, prepared.output, *prepared.table);
}

// A refused run leaves nothing behind: the folders it created are removed, innermost first.
// Returns what is left when that fails, to be told after the refusal; empty when nothing is.
std::string undo(Prepared& prepared) {
  const fs::Status back = prepared.start.enter();
  // Let go of the output folder and the table first: Windows removes a folder only once no
  // handle holds it.
  prepared.table.reset();
  prepared.output = fs::Folder();
  const std::vector<std::string>& created = prepared.made.created;
  if (created.empty()) return {};
  // The folders were made by their paths as typed, which mean something else elsewhere.
  if (!back.ok())
    return failure_text("cannot return to start directory", prepared.start.display(), back) +
           "; the folders this run made are left";
  fs::Status removed;
  const std::size_t left = remove_made(prepared.made, removed);
  if (left == 0) return {};
  return "cannot remove folder " + printable(fs::host_path(created[left - 1].c_str()).c_str()) +
         ", which this run made: " + removed.reason +
         (left > 1 ? "; it is left, and those it made around it" : "");
}

// The table's temporary, where it has a name: a file of the run's own, which the walk would
// otherwise meet where the table is inside the input directory.
std::optional<walk::WalkRules::OwnFile> own_file(const fs::OutputFile& table) {
  if (table.temporary().empty()) return std::nullopt;
  return walk::WalkRules::OwnFile{table.folder().id(), table.temporary()};
}

// The shares of the descriptors the process may still open, and the table of descriptors grown
// once, to what all of them may hold at once, before the threads start.
Shares share_descriptors(const RunOptions& options, const fs::Folder& input) {
  const std::size_t limit = fs::descriptor_limit();
  const std::size_t open = fs::descriptors_open();
  constexpr std::size_t spare = 2;
  const std::size_t left = limit > open + spare ? limit - open - spare : 0;
  const Shares shares = share_descriptors(options, left, fs::volume_traits(input));
  fs::make_room_for_descriptors(std::min(limit, open + spare + shares.held));
  return shares;
}

copy::PoolOptions pool_options(const Shares& shares, const copy::StopTest& stop) {
  copy::PoolOptions options;
  options.stop = &stop;
  options.read_ahead = shares.readers;
  options.folders = shares.copy_folders;
  return options;
}

walk::WalkRules walk_rules(const Shares& shares, const Prepared& prepared,
                           walk::WalkEvents& events) {
  walk::WalkRules rules;
  rules.events = &events;
  rules.skip = prepared.output.id();
  rules.look_ahead_threads = shares.listers;
  rules.folder_handles = shares.walk_folders;
  rules.top = prepared.input;
  rules.own_file = own_file(*prepared.table);
  return rules;
}

// Walks the input tree, copying as it goes; every copy has ended when this returns. `clash`:
// the source that is the file the table would replace, where one was copied.
void walk_input(const Arguments& arguments, const RunOptions& options, Prepared& prepared,
                table::FileTable& file_table, RunResult& result,
                std::optional<std::string>& clash) {
  const Shares shares = share_descriptors(options, *prepared.input);
  // The numbers go on from where the process has them; this run hands over those after it.
  const std::int32_t numbers_before = table::file_number;
  const Interruption interruption;
  copy::CopyPool pool(prepared.output, shares.workers, pool_options(shares, interruption));
  // A source that is the file the table will replace: the table must not be written over it.
  if (prepared.table->replaces_a_file()) pool.watch_source(prepared.table->replaced());
  // Ended (its line erased) once every copy has ended, before the table and the summary.
  // No lines to do: the files are found as the walk goes.
  std::atomic<std::uint64_t> taken{0};  // the files announced
  Progress progress(Progress::wanted(), [&] {
    return ProgressCounts{taken.load(std::memory_order_relaxed), pool.copies_made(),
                          pool.bytes_moving(), std::nullopt};
  });
  // An update names its copies as the output folder was typed, as corvanex-table names every
  // path; a run keeps the lines it has always printed.
  CopyReport copies(progress, taken,
                    options.hooks != nullptr ? fs::host_path(arguments.output_dir) : std::string());
  table::Listeners listeners;
  listeners.events = &copies;
  listeners.reuses = options.hooks;
  table::WalkContext context(prepared.output, file_table, pool, listeners);
  WalkReport walked(context, pool, progress);
  try {
    result.summary.handed_over = walk::walk_tree(arguments.mask, table::copy_and_record, &context,
                                                 "", walk_rules(shares, prepared, walked));
  } catch (const std::bad_alloc&) {
    // The files taken up so far are copied and recorded; no further one is taken.
    result.out_of_memory = true;
    result.summary.handed_over = table::file_number - numbers_before;
    const Progress::Aside aside(&progress);
    report_error("there is no memory left for the run: no further file is taken");
  }
  if (walked.out_of_numbers) {
    result.out_of_numbers = true;
    const Progress::Aside aside(&progress);
    report_numbers_run_out(table::file_number);
  }
  // Every copy ends before the table is written (a failed one loses its line); after an
  // interruption, those not begun are not made, and lose their lines too.
  result.summary.not_copied += context.finish_copies();
  if (!result.out_of_memory && pool.out_of_memory()) {
    // A copy's worker found none: what waits is taken back, as after an interruption.
    result.out_of_memory = true;
    report_error("there is no memory left for the run: no further file is taken");
  }
  if (options.counts != nullptr) *options.counts = {pool.copies_made(), pool.bytes_copied()};
  result.summary.not_copied += context.failures() + walked.files_passed_over;
  result.summary.passed_over = walked.files_passed_over;
  result.summary.folders_not_walked = walked.folders_passed_over;
  const std::optional<std::size_t> line = pool.watched_source_line();
  if (line) clash = file_table.relative_path(*line);
}

// Returns to the start directory and writes the table there.
void finish(Prepared& prepared, const table::FileTable& file_table, RunResult& result,
            const std::optional<std::string>& clash, RunHooks* hooks) {
  const fs::Status back = prepared.start.enter();
  if (!back.ok()) {
    report_error(failure_text("cannot return to start directory", prepared.start.display(), back) +
                 "; the table is not written");
    return;
  }
  result.summary.interrupted = fs::interrupted();
  const std::string& table = prepared.table_file;
  if (prepared.table_is_stdout) {
    // Written through stdout, in order with what else goes there, before the summary.
    file_table.for_each_kept_run(print_table_bytes);
    result.summary.table_written = true;
    return;
  }
  if (clash) {
    report_error("the table file " + printable(table.c_str()) + " is the source " +
                 printable(clash->c_str()) +
                 " of this run; it is kept, and the table is not written");
    return;
  }
  if (hooks != nullptr) {
    const RunHooks::Committed committed = hooks->commit(result.summary.interrupted);
    result.summary.table_written = committed.written;
    result.summary.not_copied += committed.not_placed;
    result.left_over = committed.left_over;
    result.summary.interrupted = fs::interrupted();
    return;
  }
  // The copies the table names are on the disk before the table is.
  fs::Status written = prepared.output.flush_file_system();
  if (written.ok()) written = file_table.write_table_file(*prepared.table);
  result.summary.table_written = written.ok();
  // An interruption that ended the wait for a pipe's reader is the run's interruption.
  if (written.kind == fs::ErrorKind::interrupted) result.summary.interrupted = true;
  // Where another program put its own file at the name meanwhile, that file is what is there.
  const char* left = !prepared.table->replaces_a_file() ? ""
                     : written.kind == fs::ErrorKind::changed
                         ? "; the file there now is another program's, and is left as it is"
                         : "; the old table there is kept, and may no longer match the copies";
  if (!written.ok())
    report_error(failure_text("cannot write table file", table, written) + left);
}

}  // namespace

RunResult run(const Arguments& arguments, const RunOptions& options) {
  RunResult result;
  Prepared prepared;
  result.refusal = check(arguments, prepared);
  if (result.refusal.refused()) return result;
  result.refusal = prepare(arguments, prepared);
  if (!result.refusal.refused() && options.hooks != nullptr)
    result.refusal = begin_hooked(arguments, *options.hooks, prepared);
  if (result.refusal.refused()) {
    result.left_behind = undo(prepared);
    return result;
  }
  table::FileTable file_table;
  std::optional<std::string> clash;
  walk_input(arguments, options, prepared, file_table, result, clash);
  finish(prepared, file_table, result, clash, options.hooks);
  return result;
}

int exit_status(const RunResult& result) {
  if (result.refusal.refused()) return exit_refused;
  const Summary& summary = result.summary;
  if (summary.interrupted) return fs::interruption_exit_status();
  if (summary.not_copied > 0 || summary.folders_not_walked > 0 || !summary.table_written ||
      !result.stdout_written || result.out_of_numbers || result.out_of_memory || result.left_over)
    return exit_incomplete;
  return exit_ok;
}

int run_command_line(int argc, char** argv, const RunOptions& options) {
  fs::prepare_standard_streams();
  if (argc != 4 && argc != 5) {
    print_usage();
    static_cast<void>(fs::flush_stdout());  // nothing more can be told
    return exit_usage;
  }
  fs::watch_interruptions();
  const Arguments arguments{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "filetable.txt"};
  try {
    return run_and_report(arguments, options);
  } catch (const std::bad_alloc&) {
    // Memory ran out where the run could not go on (the walk's own failure is told above):
    // told, what was under way having ended as the stack unwound.
    report_error("there is no memory left for the run: it ended before its table was written");
    return exit_incomplete;
  }
}

int run_and_report(const Arguments& arguments, const RunOptions& options) {
  RunResult result = run(arguments, options);
  if (result.refusal.refused()) {
    report_error(result.refusal.text);
    if (!result.left_behind.empty()) report_error(result.left_behind);
    return exit_status(result);
  }
  print_summary(arguments.table_file_name, result.summary,
                options.hooks != nullptr ? options.hooks->counts() : std::vector<Count>{});
  std::string reason;
  result.stdout_written = stdout_written(reason);
  if (!result.stdout_written) report_error("cannot write to standard output: " + reason);
  return exit_status(result);
}

}  // namespace driver
