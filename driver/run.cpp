#include "driver/run.h"

#include <cstring>

#include "copy/prefetcher.h"
#include "driver/make_path.h"
#include "driver/report.h"
#include "fs/fs.h"
#include "table/copy_and_record.h"
#include "table/table_line.h"
#include "walk/walk.h"

namespace driver {
namespace {

// What the walk and the copies tell the run, turned into messages, and what the run asks them.
class RunEvents final : public walk::WalkEvents, public table::CopyEvents, public copy::StopTest {
 public:
  int files_passed_over = 0;  // found but not gathered
  int folders_passed_over = 0;
  bool out_of_numbers = false;  // the walk stopped because every number had been given

  void on_announce(const char* relative_path) override { print_processing(relative_path); }

  void on_failure(const table::CopyFailure& failure) override {
    report_error("cannot copy " + printable(failure.relative_path.c_str()) + " to " +
                 printable(failure.destination.c_str()) + ": " + failure.status.reason);
  }

  void on_cycle(const char* relative_path) override {
    report_warning(printable(relative_path) +
                   " leads back to a folder above it; not entered again");
  }

  void on_refused(const char* relative_path, int matching_below) override {
    const std::string what =
        "cannot record " + printable(relative_path) + ": its name holds a backslash, tab, CR or LF";
    if (matching_below < 0) {
      ++files_passed_over;
      report_error(what);
    } else if (matching_below == 0) {
      report_warning(what + "; no file below it matches");
    } else {
      files_passed_over += matching_below;
      report_error(what + "; " + std::to_string(matching_below) +
                   (matching_below == 1 ? " matching file" : " matching files") +
                   " below it not copied");
    }
  }

  void on_unlisted(const char* relative_path, const fs::Status& why) override {
    ++folders_passed_over;
    report_error("cannot list folder " + printable(relative_path) + ": " + why.reason +
                 "; nothing below it is gathered");
  }

  bool must_stop() override {
    if (fs::interrupted()) return true;
    if (!table::numbers_run_out()) return false;
    out_of_numbers = true;
    return true;
  }

  bool stop_requested() const override { return fs::interrupted(); }
};

std::string failure_text(const char* what, const std::string& path, const fs::Status& status) {
  return std::string(what) + " " + printable(path.c_str()) + ": " + status.reason;
}

// What a run holds once it has been prepared: the folders it started in, reads and writes into,
// and the folders that it created on the way to the last.
struct Prepared {
  fs::Folder start;
  fs::Folder input;
  fs::Folder output;
  std::vector<std::string> created;  // outermost first
  std::string table_file;            // the table's name in the host's form
};

// The checks that need nothing created. The input directory is entered and listed, and left
// again; a refusal names what is wrong.
std::string check(const Arguments& arguments, Prepared& prepared) {
  if (fs::mask_has_folder_part(arguments.mask))
    return "the mask holds a folder part: " + printable(arguments.mask);
  if (arguments.output_dir[0] == '\0') return "the output directory is empty";
  const fs::Status started = fs::Folder::open(".", prepared.start);
  if (!started.ok()) return "cannot read the working directory: " + started.reason;
  const std::string input = fs::host_path(arguments.input_dir);
  fs::Status status = fs::Folder::open(input.c_str(), prepared.input);
  if (status.ok()) status = prepared.input.enter();
  if (status.ok()) status = fs::Search("", "*").status();
  const fs::Status back = prepared.start.enter();
  if (!status.ok()) return failure_text("cannot enter input directory", input, status);
  if (!back.ok())
    return failure_text("cannot return to start directory", prepared.start.display(), back);
  return {};
}

// The table file must not destroy what the run reads or makes: a source of the run (a file of
// the input tree that the mask takes) or a copy's place. Judged by the identity of its folder,
// so that every spelling of it is caught; a name not taken yet is never a source.
std::string check_table_file(const Arguments& arguments, const Prepared& prepared) {
  using table::has_copy_form;
  const std::string& table = prepared.table_file;
  const std::size_t slash = table.find_last_of(std::string("/") + fs::host_separator());
  const std::string folder = slash == std::string::npos ? "." : table.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? table : table.substr(slash + 1);
  fs::Folder holder;
  if (!fs::Folder::open(folder.c_str(), holder).ok()) return {};  // its write fails, reported
  if (holder.id() == prepared.output.id() && has_copy_form(name))
    return "the table file " + printable(table.c_str()) +
           " would take the place of a copy in the output directory; name a table file outside "
           "it, or one that is not a number, a dot and an extension";
  if (fs::file_type(table.c_str()) == fs::FileType::regular &&
      fs::wildcard_match(arguments.mask, name.c_str()) && holder.is_within(prepared.input.id()) &&
      !holder.is_within(prepared.output.id()))
    return "the table file " + printable(table.c_str()) +
           " is one of the files this run gathers; name a table file outside the input "
           "directory, or one that the mask does not take";
  return {};
}

// Creates the output directory, makes sure the run can write into it alone, and enters the
// input directory.
std::string prepare(const Arguments& arguments, Prepared& prepared) {
  make_path(arguments.output_dir, create_directory_as_typed, &prepared.created);
  const std::string output = fs::host_path(arguments.output_dir);
  fs::Status status = fs::Folder::open(output.c_str(), prepared.output);
  if (status.ok() && prepared.output.id() == prepared.input.id())
    return "the output directory is the input directory: " + printable(output.c_str());
  if (status.ok()) status = prepared.output.check_writable();
  if (status.ok()) status = prepared.output.lock_for_run();
  if (status.kind == fs::ErrorKind::busy) status.reason = "another run is writing into it";
  if (!status.ok()) return failure_text("cannot write into output directory", output, status);
  prepared.table_file = fs::host_path(arguments.table_file_name);
  const std::string table_clash = check_table_file(arguments, prepared);
  if (!table_clash.empty()) return table_clash;
  const fs::Status entered = prepared.input.enter();
  if (!entered.ok())
    return failure_text("cannot enter input directory", fs::host_path(arguments.input_dir),
                        entered);
  return {};
}

// A refused run leaves nothing behind: the folders it created are removed, innermost first.
void undo(const Prepared& prepared) {
  prepared.start.enter();
  for (auto it = prepared.created.rbegin(); it != prepared.created.rend(); ++it)
    fs::remove_directory(fs::host_path(it->c_str()).c_str());
}

// Walks the input tree, copying as it goes; every copy has ended when this returns.
void walk_input(const Arguments& arguments, const RunOptions& options, const Prepared& prepared,
                table::FileTable& file_table, RunResult& result) {
  const unsigned read_ahead =
      options.read_ahead ? copy::prefetch_threads(prepared.input.id().volume) : 0;
  RunEvents events;
  copy::CopyPool pool(prepared.output, options.copy_workers, &events, 0, read_ahead);
  table::WalkContext context{&prepared.output, &file_table, &pool, &events};
  walk::WalkRules rules{&events, prepared.output.id(), options.look_ahead};
  result.summary.handed_over =
      walk::walk_tree(arguments.mask, table::copy_and_record, &context, "", rules);
  if (events.out_of_numbers) {
    result.out_of_numbers = true;
    report_error("the file numbers have run out at " + std::to_string(table::file_number) +
                 ": no further file is taken");
  }
  // Every copy ends before the table is written (a failed one loses its line); after an
  // interruption, those not begun are not made, and lose their lines too.
  result.summary.not_copied += table::finish_copies(context);
  result.summary.not_copied += context.failures + events.files_passed_over;
  result.summary.folders_not_walked = events.folders_passed_over;
}

// Returns to the start directory and writes the table there.
void finish(const Prepared& prepared, const table::FileTable& file_table, RunResult& result) {
  const fs::Status back = prepared.start.enter();
  if (!back.ok()) {
    report_error(failure_text("cannot return to start directory", prepared.start.display(), back) +
                 "; the table is not written");
    return;
  }
  result.summary.interrupted = fs::interrupted();
  const char* table = prepared.table_file.c_str();
  if (fs::is_standard_output(table)) {
    // Written through stdout, in order with what else goes there, before the summary.
    file_table.for_each_kept_run(print_table_bytes);
    result.summary.table_written = true;
    return;
  }
  const fs::Status written = file_table.write_table_file(table);
  result.summary.table_written = written.ok();
  if (!written.ok()) report_error(failure_text("cannot write table file", table, written));
}

}  // namespace

RunResult run(const Arguments& arguments, const RunOptions& options) {
  RunResult result;
  Prepared prepared;
  result.refusal = check(arguments, prepared);
  if (!result.refusal.empty()) return result;
  result.refusal = prepare(arguments, prepared);
  if (!result.refusal.empty()) {
    undo(prepared);
    return result;
  }
  table::file_number = options.numbers_used;
  table::FileTable file_table;
  walk_input(arguments, options, prepared, file_table, result);
  finish(prepared, file_table, result);
  return result;
}

int exit_status(const RunResult& result) {
  if (!result.refusal.empty()) return exit_refused;
  const Summary& summary = result.summary;
  if (summary.interrupted) return exit_interrupted;
  if (summary.not_copied > 0 || summary.folders_not_walked > 0 || !summary.table_written ||
      !result.stdout_written || result.out_of_numbers)
    return exit_incomplete;
  return exit_ok;
}

int run_command_line(int argc, char** argv, const RunOptions& options) {
  fs::prepare_standard_streams();
  if (argc != 4 && argc != 5) {
    print_usage();
    fs::flush_stdout();
    return exit_usage;
  }
  fs::watch_interruptions();
  const Arguments arguments{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "filetable.txt"};
  RunResult result = run(arguments, options);
  if (!result.refusal.empty()) {
    report_error(result.refusal);
    return exit_status(result);
  }
  print_summary(arguments.table_file_name, result.summary);
  std::string reason;
  result.stdout_written = stdout_written(reason);
  if (!result.stdout_written) report_error("cannot write to standard output: " + reason);
  return exit_status(result);
}

}  // namespace driver
