#include "driver/run.h"

#include "driver/make_path.h"
#include "driver/report.h"
#include "fs/fs.h"
#include "table/copy_and_record.h"
#include "walk/walk.h"

namespace {

void on_copy_failed(const CopyFailure& failure, void*) {
  report_error("cannot copy " + printable(failure.relative_path) + " to " +
               printable(failure.destination) + ": " + failure.reason);
}

void on_cycle(const char* relative_path, void*) {
  report_warning(printable(relative_path) + " leads back to a folder above it; not entered again");
}

void on_refused(const char* relative_path, void* user) {
  ++*static_cast<int*>(user);
  report_error("cannot record " + printable(relative_path) +
               ": its name holds a backslash, tab, CR or LF");
}

void on_unlisted(const char* relative_path, const char* reason, void* user) {
  ++*static_cast<int*>(user);
  report_error("cannot list folder " + printable(relative_path) + ": " + reason);
}

std::string failure_text(const char* what, const char* path, const fs::Status& status) {
  return std::string(what) + " " + printable(path) + ": " + status.reason;
}

// Checks, from the start directory, that the input directory can be entered and listed, and
// returns to the start directory; nothing is created.
std::string check_input(const char* input_dir, const std::string& start, fs::DirectoryId& id) {
  fs::Status status = fs::set_current_directory(input_dir);
  if (status.ok) status = fs::check_listable(".");
  if (status.ok) status = fs::directory_identity(".", id);
  const fs::Status back = fs::set_current_directory(start.c_str());
  if (!status.ok) return failure_text("cannot enter input directory", input_dir, status);
  if (!back.ok) return failure_text("cannot return to start directory", start.c_str(), back);
  return {};
}

std::string check_arguments(const Arguments& arguments) {
  if (fs::mask_has_folder_part(arguments.mask))
    return "the mask holds a folder part: " + printable(arguments.mask);
  if (arguments.output_dir[0] == '\0') return "the output directory is empty";
  return {};
}

}  // namespace

RunResult run(const Arguments& arguments, const RunOptions& options) {
  RunResult result;
  result.refusal = check_arguments(arguments);
  if (!result.refusal.empty()) return result;

  std::string start_directory;
  const fs::Status got_start = fs::get_current_directory(start_directory);
  if (!got_start.ok) {
    result.refusal = "cannot read the working directory: " + got_start.reason;
    return result;
  }
  fs::DirectoryId input_id;
  result.refusal = check_input(arguments.input_dir, start_directory, input_id);
  if (!result.refusal.empty()) return result;

  make_path(arguments.output_dir);
  const std::string output_dir = fs::absolute_path(start_directory, arguments.output_dir);
  WalkGuard guard;
  guard.has_skip = fs::directory_identity(output_dir.c_str(), guard.skip).ok;
  if (guard.has_skip && guard.skip == input_id) {
    result.refusal =
        "the output directory is the input directory: " + printable(output_dir.c_str());
    return result;
  }
  const fs::Status entered = fs::set_current_directory(arguments.input_dir);
  if (!entered.ok) {
    result.refusal = failure_text("cannot enter input directory", arguments.input_dir, entered);
    return result;
  }

  FileTable table;
  CopyPool pool(options.copy_workers.first, options.copy_workers.most);
  WalkContext context{output_dir.c_str(), &table, &pool, on_copy_failed, nullptr};
  int refused = 0;
  guard.on_cycle = on_cycle;
  guard.on_refused = on_refused;
  guard.on_unlisted = on_unlisted;
  guard.user = &refused;
  guard.stop = fs::interrupted;
  result.handed_over = walk_tree(arguments.mask, copy_and_record, &context, "", guard);
  if (fs::interrupted()) {
    // Copies under way finish; those not begun are left, and so are their lines.
    result.interrupted = true;
    result.not_copied += cancel_copies(context);
  }
  // Every copy ends before the table is written (a failed one loses its line) and before the
  // working directory changes (the sources are relative to it).
  pool.finish();
  settle_copies(context);
  result.not_copied += context.failures + refused;

  const fs::Status back = fs::set_current_directory(start_directory.c_str());
  if (!back.ok) {
    report_error(failure_text("cannot return to start directory", start_directory.c_str(), back) +
                 "; the table is not written");
    return result;
  }
  const fs::Status written = table.write_table_file(arguments.table_file_name);
  result.table_written = written.ok;
  if (!written.ok)
    report_error(failure_text("cannot write table file", arguments.table_file_name, written));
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
