// The one place that prints, for both programs: the usage text, the "Processing: " lines, the
// table's lines where the table file is standard output itself, and the summary on stdout;
// "Error: " and "Warning: " lines on stderr (stdout is flushed first, so a log that takes both
// streams reads in order). A failed write to stdout stops the output there, not the run; it is
// told at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/records.h"

#include "driver/refusal.h"

namespace fs {
class Folder;
struct Status;
}  // namespace fs

namespace driver {

// What a run's summary tells.
struct Summary {
  bool table_written = false;
  int handed_over = 0;  // the "Processing: " lines
  int not_copied = 0;   // files taken up or found that have no copy and no table line (or, after
                        // an update's commit, a line and no copy at its number)
  int folders_not_walked = 0;  // folders below the input that could not be listed
  int passed_over = 0;         // files found and refused before a "Processing: " line (their names)
  bool interrupted = false;
};

void print_usage();
// A "Processing: " line; nothing where corvanex-table prints records instead (--json, --null).
void print_processing(const char* relative_path);
// A line of `label` and a relative path, shown as the "Processing: " lines show it.
void print_name_line(const char* label, const char* relative_path);
// The table's own bytes, lines with their CR LF, whatever the platform does with "\n" in text.
void print_table_bytes(const char* data, std::size_t size);
// The run's summary, then the lines of `added` (an update's counts). Where records are printed
// instead of text, the two are one closing JSON object (or nothing, with NUL).
void print_summary(const char* table_file_name, const Summary& summary,
                   const std::vector<Count>& added = {});
// What an update did, after its run's summary.
struct UpdateCounts {
  std::uint64_t copied = 0;   // new or changed files copied
  std::uint64_t moved = 0;    // copies reused under a new number
  std::uint64_t kept = 0;     // copies reused at their number
  std::uint64_t removed = 0;  // copies of files gone, changed or dropped
  std::uint64_t bytes = 0;    // the bytes copied
};
std::vector<Count> update_counts(const UpdateCounts& counts);
void print_update_counts(const UpdateCounts& counts);
void report_error(const std::string& message);
// What a copy's two ends are called in its messages: the file read and the file written.
struct CopyEnds {
  const char* read;
  const char* written;
};
inline constexpr CopyEnds gathered_ends{"the source", "the copy"};
// The reason a copy failed, with the end it failed at where that is known:
// "the source cannot be read: <reason>" or "the copy cannot be written: <reason>" (a restore's
// ends are called otherwise, in the same words).
std::string copy_failure_reason(const fs::Status& status, const CopyEnds& ends = gathered_ends);
// A command line the program cannot take: what is wrong with it, and where to look, on stderr,
// as the common tools say it (`<program>: unknown command 'x'`, `Try '<program> --help'.`).
void report_wrong_command_line(const char* program, const std::string& what);
void report_warning(const std::string& message);

// What the walk tells, in the words of both programs (a run and a plan of one).
void report_cycle(const char* relative_path);
// A file (`matching_below` -1) or folder whose name a table line cannot hold; returns the files
// it costs: the file itself, or the matching files below the folder.
[[nodiscard]] int report_unrecordable(const char* relative_path, int matching_below);
void report_unlisted(const char* relative_path, const std::string& reason);
void report_numbers_run_out(int last_number);

// The refusal of a mask that holds a folder part; none for any other.
Refusal refuse_mask(const char* mask);
// Opens the input folder the user named and makes sure that it can be listed, or refuses it.
Refusal refuse_input(const char* input_dir, fs::Folder& input);

// Flushes stdout; false, with the system's reason, when some write to it has failed.
[[nodiscard]] bool stdout_written(std::string& reason);

// A path as it may stand in a one-line message or on a terminal: as it is, unless it holds a
// control character (C0, DEL, C1) or a byte that is not valid UTF-8 (or begins with "$'"); then
// whole in the shell's $'...' quotes, as GNU ls shows such names: \t, \n, \r, \xHH for the
// other control characters and the invalid bytes, \u00HH for C1, \\ and \' for backslash and
// quote. So no name can drive a terminal, break a line or pass for a separator, and each can
// be pasted into a shell.
std::string printable(const char* path);
// A word of a message in quotes: 'text', or $'...' as printable() makes it where it needs that
// (or holds a quote).
std::string quoted(const char* text);
// A text that holds names among other words (a refused table line's reason): the same escapes
// as printable() where it needs them, without the quotes around the whole.
std::string escaped(const std::string& text);
// A text cut to about `most` bytes, "..." after what is kept, so that no one line of a message
// runs to megabytes (a table's line as it was refused).
std::string shortened(const std::string& text, std::size_t most = 200);

}  // namespace driver
