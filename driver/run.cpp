#include "driver/run.h"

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
               printable(failure.destination) + ": " + failure.status.reason);
}

void on_cycle(const char* relative_path, void*) {
  report_warning(printable(relative_path) + " leads back to a folder above it; not entered again");
}

void on_refused(const char* relative_path, void* user) {
  ++*static_cast<int*>(user);
  report_error("cannot record " + printable(relative_path) +
               ": its name holds a backslash, tab, CR or LF");
}

void on_unlisted(const char* relative_path, const fs::Status& why, void* user) {
  ++*static_cast<int*>(user);
  report_error("cannot list folder " + printable(relative_path) + ": " + why.reason);
}

std::string failure_text(const char* what, const char* path, const fs::Status& status) {
  return std::string(what) + " " + printable(path) + ": " + status.reason;
}

// What a run knows once it has been prepared: where it started, where the copies go, and what
// the walk must pass over.
struct Prepared {
  std::string start_directory;
  std::string output_dir;
  walk::WalkLimits limits;
};

// Checks, from the start directory, that the input directory can be entered and listed, and
// returns to the start directory; nothing is created.
std::string check_input(const char* input_dir, const std::string& start, fs::DirectoryId& id) {
  fs::Status status = fs::set_current_directory(input_dir);
  if (status.ok()) status = fs::check_listable(".");
  if (status.ok()) status = fs::directory_identity(".", id);
  const fs::Status back = fs::set_current_directory(start.c_str());
  if (!status.ok()) return failure_text("cannot enter input directory", input_dir, status);
  if (!back.ok()) return failure_text("cannot return to start directory", start.c_str(), back);
  return {};
}

// The checks that need nothing created; a refusal names what is wrong.
std::string check(const Arguments& arguments, Prepared& prepared, fs::DirectoryId& input_id) {
  if (fs::mask_has_folder_part(arguments.mask))
    return "the mask holds a folder part: " + printable(arguments.mask);
  if (arguments.output_dir[0] == '\0') return "the output directory is empty";
  const fs::Status got_start = fs::get_current_directory(prepared.start_directory);
  if (!got_start.ok()) return "cannot read the working directory: " + got_start.reason;
  return check_input(arguments.input_dir, prepared.start_directory, input_id);
}

// Creates the output directory and enters the input directory.
std::string prepare(const Arguments& arguments, const fs::DirectoryId& input_id,
                    Prepared& prepared) {
  make_path(arguments.output_dir);
  prepared.output_dir = fs::absolute_path(prepared.start_directory, arguments.output_dir);
  fs::DirectoryId output_id;
  if (fs::directory_identity(prepared.output_dir.c_str(), output_id).ok()) {
    if (output_id == input_id)
      return "the output directory is the input directory: " +
             printable(prepared.output_dir.c_str());
    prepared.limits.skip = output_id;
  }
  const fs::Status entered = fs::set_current_directory(arguments.input_dir);
  if (!entered.ok())
    return failure_text("cannot enter input directory", arguments.input_dir, entered);
  return {};
}

// Walks the input tree, copying as it goes; every copy has ended when this returns.
void walk_input(const Arguments& arguments, const RunOptions& options, const Prepared& prepared,
                table::FileTable& file_table, RunResult& result) {
  copy::CopyPool pool(options.copy_workers);
  table::WalkContext context{
      prepared.output_dir.c_str(), &file_table, &pool, {on_announce, on_copy_failed, nullptr}};
  int passed_over = 0;
  walk::WalkRules rules{{on_cycle, on_refused, on_unlisted, &passed_over}, prepared.limits};
  rules.limits.stop = fs::interrupted;
  result.handed_over = walk::walk_tree(arguments.mask, table::copy_and_record, &context, "", rules);
  if (fs::interrupted()) {
    // Copies under way finish; those not begun are left, and so are their lines.
    result.interrupted = true;
    result.not_copied += table::cancel_copies(context);
  }
  // Every copy ends before the table is written (a failed one loses its line) and before the
  // working directory changes (the sources are relative to it).
  pool.finish();
  table::settle_copies(context);
  result.not_copied += context.failures + passed_over;
}

// Returns to the start directory and writes the table there.
void finish(const Arguments& arguments, const Prepared& prepared,
            const table::FileTable& file_table, RunResult& result) {
  const fs::Status back = fs::set_current_directory(prepared.start_directory.c_str());
  if (!back.ok()) {
    report_error(
        failure_text("cannot return to start directory", prepared.start_directory.c_str(), back) +
        "; the table is not written");
    return;
  }
  const fs::Status written = file_table.write_table_file(arguments.table_file_name);
  result.table_written = written.ok();
  if (!written.ok())
    report_error(failure_text("cannot write table file", arguments.table_file_name, written));
}

}  // namespace

RunResult run(const Arguments& arguments, const RunOptions& options) {
  RunResult result;
  Prepared prepared;
  fs::DirectoryId input_id;
  result.refusal = check(arguments, prepared, input_id);
  if (result.refusal.empty()) result.refusal = prepare(arguments, input_id, prepared);
  if (!result.refusal.empty()) return result;
  table::FileTable file_table;
  walk_input(arguments, options, prepared, file_table, result);
  finish(arguments, prepared, file_table, result);
  return result;
}

int exit_status(const RunResult& result) {
  if (!result.refusal.empty()) return exit_refused;
  if (result.interrupted) return exit_interrupted;
  if (result.not_copied > 0 || !result.table_written) return exit_incomplete;
  return exit_ok;
}

int run_command_line(int argc, char** argv, const RunOptions& options) {
  if (argc != 4 && argc != 5) {
    print_usage();
    return exit_usage;
  }
  fs::buffer_stdout();
  fs::watch_interruptions();
  const Arguments arguments{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "filetable.txt"};
  const RunResult result = run(arguments, options);
  if (!result.refusal.empty())
    report_error(result.refusal);
  else
    print_summary(arguments.table_file_name, result);
  return exit_status(result);
}

}  // namespace driver
