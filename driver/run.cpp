#include "driver/run.h"

#include <cstring>

#include "copy/prefetcher.h"
#include "driver/make_path.h"
#include "driver/report.h"
#include "fs/fs.h"
#include "table/copy_and_record.h"
#include "walk/walk.h"

namespace driver {
namespace {

void on_announce(const char* relative_path, void*) {
  print_processing(relative_path);
}

void on_copy_failed(const table::CopyFailure& failure, void*) {
  report_error("cannot copy " + printable(failure.relative_path) + " to " +
               printable(failure.destination.c_str()) + ": " + failure.status.reason);
}

void on_cycle(const char* relative_path, void*) {
  report_warning(printable(relative_path) + " leads back to a folder above it; not entered again");
}

// What the walk passed over: files found but not gathered, folders not listed.
struct PassedOver {
  int files = 0;
  int folders = 0;
};

void on_refused(const char* relative_path, int matching_below, void* user) {
  int& files = static_cast<PassedOver*>(user)->files;
  const std::string what =
      "cannot record " + printable(relative_path) + ": its name holds a backslash, tab, CR or LF";
  if (matching_below < 0) {
    ++files;
    report_error(what);
  } else if (matching_below == 0) {
    report_warning(what + "; no file below it matches");
  } else {
    files += matching_below;
    report_error(what + "; " + std::to_string(matching_below) +
                 (matching_below == 1 ? " matching file" : " matching files") +
                 " below it not copied");
  }
}

void on_unlisted(const char* relative_path, const fs::Status& why, void* user) {
  ++static_cast<PassedOver*>(user)->folders;
  report_error("cannot list folder " + printable(relative_path) + ": " + why.reason +
               "; nothing below it is gathered");
}

std::string failure_text(const char* what, const std::string& path, const fs::Status& status) {
  return std::string(what) + " " + printable(path.c_str()) + ": " + status.reason;
}

// The walk stopped because every number had been given.
bool out_of_numbers = false;

// Asked by the walk before each file it would take and each folder it would enter.
bool walk_must_stop() {
  if (fs::interrupted()) return true;
  if (!table::numbers_run_out()) return false;
  out_of_numbers = true;
  return true;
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

// Names of the copies' form: digits, a dot, anything.
bool has_copy_form(const std::string& name) {
  const std::size_t digits = name.find_first_not_of("0123456789");
  return digits != 0 && digits != std::string::npos && name[digits] == '.';
}

// The table file must not destroy what the run reads or makes: a source of the run (a file of
// the input tree that the mask takes) or a copy's place. Judged by the identity of its folder,
// so that every spelling of it is caught; a name not taken yet is never a source.
std::string check_table_file(const Arguments& arguments, const Prepared& prepared) {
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
  copy::CopyPool pool(prepared.output, options.copy_workers, fs::interrupted, 0, read_ahead);
  table::WalkContext context{
      &prepared.output, &file_table, &pool, {on_announce, on_copy_failed, nullptr}};
  PassedOver passed_over;
  walk::WalkRules rules{{on_cycle, on_refused, on_unlisted, &passed_over},
                        {prepared.output.id(), walk_must_stop},
                        options.look_ahead};
  result.handed_over = walk::walk_tree(arguments.mask, table::copy_and_record, &context, "", rules);
  if (out_of_numbers) {
    result.out_of_numbers = true;
    report_error("the file numbers have run out at " + std::to_string(table::file_number) +
                 ": no further file is taken");
  }
  // Every copy ends before the table is written (a failed one loses its line); after an
  // interruption, those not begun are not made, and lose their lines too.
  result.not_copied += table::finish_copies(context);
  result.not_copied += context.failures + passed_over.files;
  result.folders_not_walked = passed_over.folders;
}

// Returns to the start directory and writes the table there.
void finish(const Prepared& prepared, const table::FileTable& file_table, RunResult& result) {
  const fs::Status back = prepared.start.enter();
  if (!back.ok()) {
    report_error(failure_text("cannot return to start directory", prepared.start.display(), back) +
                 "; the table is not written");
    return;
  }
  result.interrupted = fs::interrupted();
  const char* table = prepared.table_file.c_str();
  if (fs::is_standard_output(table)) {
    // Written through stdout, in order with what else goes there, before the summary.
    file_table.for_each_kept_run(print_table_bytes);
    result.table_written = true;
    return;
  }
  const fs::Status written = file_table.write_table_file(table);
  result.table_written = written.ok();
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
  table::FileTable file_table;
  walk_input(arguments, options, prepared, file_table, result);
  finish(prepared, file_table, result);
  return result;
}

int exit_status(const RunResult& result) {
  if (!result.refusal.empty()) return exit_refused;
  if (result.interrupted) return exit_interrupted;
  if (result.not_copied > 0 || result.folders_not_walked > 0 || !result.table_written ||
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
  print_summary(arguments.table_file_name, result);
  std::string reason;
  result.stdout_written = stdout_written(reason);
  if (!result.stdout_written) report_error("cannot write to standard output: " + reason);
  return exit_status(result);
}

}  // namespace driver
