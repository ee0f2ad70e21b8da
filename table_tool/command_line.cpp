/*
 * Turns a parsed command line into the run of one command and an exit status. Plan and update
 * branch off early with their operands as typed, while verify and restore first lock the table
 * file, read and check the whole of it, and open their folders. Each of these steps hands back a
 * driver::Refusal, and the first one that is refused is reported and ends the run before any copy
 * is compared or restored. Output is checked once more after the command, so that a failed write
 * to stdout can turn a good status into an incomplete one. The helpers between the two unnamed
 * namespaces have external linkage and serve the steps above.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/records.h"
#include "driver/report.h"
#include "table/table_line.h"
#include "table_tool/arguments.h"
#include "table_tool/name_index.h"
#include "table_tool/tool.h"

#ifndef CORVANEX_VERSION
#error "CORVANEX_VERSION, the project's version, comes from CMake (cmake/packaging.cmake)"
#endif

namespace table_tool {
namespace {

constexpr char usage[] =
    "usage: corvanex-table verify [--ignore-extra] <table file> <input dir> <output dir>\n"
    "       corvanex-table restore [--changed] <table file> <output dir> <tree dir>\n"
    "       corvanex-table plan <FileMask> <input dir>\n"
    "       corvanex-table update [--plan] [--drop-unmatched] <table file> <FileMask>\n"
    "                             <input dir> <output dir>\n";

// --help: the usage, then this.
constexpr char help_below_usage[] =
    "       corvanex-table --help | --version\n"
    "\n"
    "Goes back from the copies corvanex made, by the table it wrote:\n"
    "  verify     compares each copy with its source, byte for byte, and counts the\n"
    "             numbered files no line names (--ignore-extra: they do not fail it)\n"
    "  restore    copies each copy back to its relative path below <tree dir>\n"
    "             (--changed: only where size or time differ from the copy's)\n"
    "  plan       prints the table a run of corvanex would write, and copies nothing\n"
    "  update     brings the copies and the table to what a new gather would make\n"
    "             (--plan: prints what it would copy, move and remove, and changes nothing;\n"
    "             --drop-unmatched: also removes the copies of files still there that the\n"
    "             mask or input dir no longer takes, which it refuses to otherwise)\n"
    "  (verify, plan and update also take --json: one JSON object a line, each\n"
    "   file's path, names and verdict or action, then the counts; or --null, -0: the\n"
    "   names a shell loop takes, each ended by NUL)\n"
    "  --help     prints this help\n"
    "  --version  prints the version\n"
    "\n"
    "Exit status: 0 all done, 1 wrong arguments, 2 refused before starting,\n"
    "3 not all done, 128 and the signal's number when interrupted (130 for Ctrl-C).\n"
    "The manual page corvanex-table(1) and the README tell more.\n";

// --help and --version as every Debian tool has them: on stdout, exit status 0, unless stdout
// fails.
int print_information(const std::string& text) {
  // The result of this write is not looked at here: stdout_written below decides the status and
  // supplies the reason.
  fs::write_stdout(text);
  std::string reason;
  if (driver::stdout_written(reason)) return exit_ok;
  driver::report_error("cannot write to standard output: " + reason);
  return exit_incomplete;
}

// What was meant for stdout is written out; a failure there is told last, and leaves the work
// not all done.
int finish_output(int status) {
  std::string reason;
  if (driver::stdout_written(reason)) return status;
  driver::report_error("cannot write to standard output: " + reason);
  // Only a good status is replaced; one that already tells of a failure is kept, since it says
  // more about the work than the lost output does.
  return status == exit_ok ? exit_incomplete : status;
}

// A plan's reader that has gone (`| head`) has what it wanted: the plan just ends, as what it
// told had it; any other failure is told.
int finish_plan(int status) {
  // The flush comes first because buffered text may meet a closed pipe only now; its error kind
  // then separates a reader that left from, say, a full disk.
  const fs::Status written = fs::flush_stdout();
  if (written.ok() || written.kind == fs::ErrorKind::reader_gone) return status;
  driver::report_error("cannot write to standard output: " + written.reason);
  return status == exit_ok ? exit_incomplete : status;
}

}  // namespace

std::string host_relative(const std::string& relative_path) {
  // The path goes over as a C string and would be cut at a NUL; paths from read_table hold none,
  // as it refuses such lines.
  return fs::host_path(relative_path.c_str());
}

// Takes the smallest of three limits: the workers wanted, those the free descriptors can feed at
// `descriptors` each, and twice the usable processors. With 16 wanted, a limit of 1024, 20 open, 2
// per worker and 4 processors, room is (1024 - 24) / 2 = 500 and the result is 8. `descriptors`
// must not be 0, as it divides.
unsigned worker_count(unsigned wanted, std::size_t descriptors) {
  const std::size_t limit = fs::descriptor_limit();
  const std::size_t open = fs::descriptors_open() + 4;
  // The comparison guards an unsigned subtraction, which would wrap to a huge room when the open
  // descriptors and the four kept spare reach the limit.
  const std::size_t room = limit > open ? (limit - open) / descriptors : 1;
  const unsigned processors = std::max(1u, fs::usable_processors());
  // The outer max lifts a 0 to one worker, be it from `wanted` or from a room too small for a
  // single worker. The cast loses nothing, because the inner minimum is at most `wanted`.
  return static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>({std::size_t{wanted}, room, std::size_t{processors} * 2})));
}

// Follows links, so a link to a regular file counts with its target's size. A result of 0 does not
// tell an empty file from something that is not a regular file.
std::uint64_t copy_size(const fs::Folder& output, const std::string& name) {
  const fs::FileStamp stamp = output.stamp(name, fs::Links::follow).value_or({});
  return stamp.type == fs::FileType::regular ? stamp.size : 0;
}

// Returns either checked entries or a refusal that says why there are none to use; callers must
// look at the refusal before the entries. Opening and reading share one status, so whichever fails
// first gives the reason.
Opened read_table_file(const char* table_file) {
  Opened opened;
  const std::string path = fs::host_path(table_file);
  fs::InputFile file;
  fs::Status status = file.open_typed(path.c_str());
  std::string bytes;
  if (status.ok()) status = file.read_all(bytes);
  if (!status.ok()) {
    opened.refusal = {
        driver::Refusal::Kind::table,
        "cannot read table file " + driver::printable(path.c_str()) + ": " + status.reason};
    return opened;
  }
  table::TableRefusal refusal;
  bool read = false;
  // read_table reserves room for all lines at once and copies both names of each, so a huge table
  // can run out of memory here. Caught on the spot, that becomes a refusal naming the file instead
  // of the general message in run_command_line.
  try {
    read = table::read_table(bytes, opened.entries, refusal);
  } catch (const std::bad_alloc&) {
    opened.entries = {};
    opened.refusal = {driver::Refusal::Kind::table,
                      "cannot read table file " + driver::printable(path.c_str()) +
                          ": it is larger than the memory this process can have"};
    return opened;
  }
  // A refusal's reason can quote the table's own bytes, so it is escaped and shortened before it
  // reaches the terminal. Repeated lines are looked for only in a table that was read whole.
  if (!read)
    opened.refusal = {driver::Refusal::Kind::table,
                      "line " + std::to_string(refusal.line) + " of table file " +
                          driver::printable(path.c_str()) + ": " +
                          driver::shortened(driver::escaped(refusal.reason))};
  else
    opened.refusal = repeated_lines(opened.entries, driver::printable(path.c_str()));
  return opened;
}

// Refuses at the first file with a copy's name, in the order of the listing, which need not be the
// lowest number.
driver::Refusal unnamed_copies_refusal(const fs::Folder& output, const std::string& output_shown) {
  const fs::Listing listing = output.list("*");
  for (const fs::Listing::Entry& entry : listing.entries) {
    const std::string name = listing.name(entry);
    // A file "12.txt" counts as a copy, "notes.txt" does not, and a folder is passed over even
    // when it is named "12.txt".
    if (entry.folder || !table::has_copy_form(name)) continue;
    return {driver::Refusal::Kind::update,
            "output directory " + driver::printable(output_shown.c_str()) + " holds copies, " +
                driver::printable(name.c_str()) +
                " the first, that no table names; nothing was changed: give the table file of "
                "the run that made them, or gather into it with corvanex"};
  }
  return {};
}

// Finds the first line whose path or copy name an earlier line already holds. Two lines with one
// path would restore to the same file, and two with one copy name would claim the same copy.
driver::Refusal repeated_lines(const std::vector<table::TableEntry>& entries,
                               const std::string& shown) {
  // Flat, by line number: no name is copied and nothing is allocated line by line (a large
  // table's lines cost much of both in hash maps).
  LineIndex paths(entries.size(), {&entries, &table::TableEntry::relative_path});
  LineIndex copies(entries.size(), {&entries, &table::TableEntry::new_name});
  for (std::size_t line = 0; line < entries.size(); ++line) {
    const table::TableEntry& entry = entries[line];
    // The path is checked before the copy name, so a line that repeats both is reported for its
    // path.
    for (const auto& [seen, name, what] : {std::make_tuple(&paths, &entry.relative_path, "path"),
                                           std::make_tuple(&copies, &entry.new_name, "copy")}) {
      const std::size_t first = seen->add(line);
      if (first == LineIndex::empty) continue;
      return {driver::Refusal::Kind::table, "lines " + std::to_string(first + 1) + " and " +
                                                std::to_string(line + 1) + " of table file " +
                                                shown + " name one " + what + ", " +
                                                driver::printable(name->c_str())};
    }
  }
  return {};
}

driver::Refusal hold_table(const char* table_file, bool verifying, fs::Folder& holder) {
  if (std::strcmp(table_file, "-") == 0) return {};  // standard input
  const std::string path = fs::host_path(table_file);
  // Only a busy lock refuses. Any other failure, such as a missing file, passes here and is left
  // to read_table_file, which opens the path itself and tells the reason.
  if (fs::lock_file_shared(path.c_str(), holder).kind != fs::ErrorKind::busy) return {};
  return {driver::Refusal::Kind::table, "cannot read table file " +
                                            driver::printable(path.c_str()) +
                                            ": a run or update of it is under way; nothing was " +
                                            (verifying ? "verified" : "restored")};
}

// `folder` is assigned only on success; on failure it stays as the caller had it, and the refusal
// carries the given kind.
driver::Refusal open_folder(driver::Refusal::Kind kind, const char* what, const char* path,
                            fs::Folder& folder) {
  const std::string host = fs::host_path(path);
  fs::Result<fs::Folder> opened = fs::Folder::open(host.c_str());
  if (opened.ok()) {
    folder = std::move(*opened);
    return {};
  }
  return {kind, std::string("cannot open ") + what + " " + driver::printable(host.c_str()) + ": " +
                    opened.status().reason};
}

namespace {

int run_command(CommandLine& line, const copy::CopyWorkers* workers) {
  if (line.ask == CommandLine::Ask::help)
    return print_information(std::string(usage) + help_below_usage);
  if (line.ask == CommandLine::Ask::version)
    return print_information("corvanex-table (corvanex) " CORVANEX_VERSION "\n");
  if (line.ask == CommandLine::Ask::wrong) {
    driver::report_wrong_command_line("corvanex-table", line.wrong);
    return exit_usage;
  }
  // words[0] is the program, words[1] the command, and the operands start at words[2].
  // read_command_line has matched their number to the command, so the fixed indexes below stay in
  // range.
  char** words = line.words.data();
  // Set before any command runs, so that its first record already has the right form. At most one
  // of the two applies, as read_command_line refuses both together.
  if (line.has("--json")) driver::set_record_form(driver::RecordForm::json);
  if (line.has("--null")) driver::set_record_form(driver::RecordForm::null);
  const bool planning = std::strcmp(words[1], "plan") == 0;
  fs::watch_interruptions();
  if (planning) return finish_plan(plan(words[2], words[3]));
  if (std::strcmp(words[1], "update") == 0) {
    // Read back at its end, the table of an update cannot be standard input.
    if (std::strcmp(words[2], "-") == 0) {
      driver::report_error("the table file - of an update must be a file, which it reads back");
      return exit_refused;
    }
    UpdateOptions updating;
    updating.drop_unmatched = line.has("--drop-unmatched");
    if (line.has("--plan")) return finish_plan(plan_update(words + 2, updating.drop_unmatched));
    return update(words + 2, updating);
  }
  // Plan and update have returned by now and unknown commands were refused in parsing, so whatever
  // is not verify is restore.
  const bool verifying = std::strcmp(words[1], "verify") == 0;
  // Held until the end: no run or update moves the copies while they are read.
  fs::Folder table_holder;
  const driver::Refusal busy = hold_table(words[2], verifying, table_holder);
  // The table first, whole: nothing is opened, read or written before it is known to be sound.
  Opened table;
  if (busy.refused())
    table.refusal = busy;
  else
    table = read_table_file(words[2]);
  using Kind = driver::Refusal::Kind;
  driver::Refusal refusal = table.refusal;
  // `first` is the input directory for verify but the output directory for restore. `second` is
  // opened for verify alone; restore gets its tree directory as the typed path, unopened.
  fs::Folder first;
  fs::Folder second;
  if (!refusal.refused())
    refusal = verifying ? open_folder(Kind::input, "input directory", words[3], first)
                        : open_folder(Kind::output, "output directory", words[3], first);
  if (!refusal.refused() && verifying)
    refusal = open_folder(Kind::output, "output directory", words[4], second);
  if (refusal.refused()) {
    driver::report_error(refusal.text);
    return exit_refused;
  }
  // The command runs as the argument, so finish_output checks stdout after its last output, with
  // the table's lock and the folders still held.
  return finish_output(
      verifying ? verify(table, {first, fs::host_path(words[3])}, {second, fs::host_path(words[4])},
                         line.has("--ignore-extra"))
                : restore(table, first, words[4], {line.has("--changed"), workers, words[3]}));
}

}  // namespace

int run_command_line(int argc, char** argv, const copy::CopyWorkers* workers) {
  fs::prepare_standard_streams();
  // Parsed outside the try block, because the handler below reads the command's name from `line`.
  // Its words are filled only for a command that is to run, hence the size check there.
  CommandLine line = read_command_line(argc, argv);
  try {
    return run_command(line, workers);
  } catch (const std::bad_alloc&) {
    // Memory ran out where the command could not go on: told, what was under way having ended
    // as the stack unwound, and no summary, whose counts would be short.
    const char* command = line.words.size() > 1 ? line.words[1] : "command";
    driver::report_error(std::string("there is no memory left for the ") + command +
                         ": it ended before its summary");
    return exit_incomplete;
  }
}

}  // namespace table_tool
