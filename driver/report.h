// The one place that prints: the usage text, the "Processing: " lines, the table's lines where
// the table file is standard output itself, and the summary on stdout; "Error: " and
// "Warning: " lines on stderr (stdout is flushed first, so a log that takes both streams reads
// in order). A failed write to stdout stops the output there, not the run; it is told at the end.
#pragma once

#include <string>

namespace driver {

struct RunResult;

void print_usage();
void print_processing(const char* relative_path);
// A line of `label` and a relative path, shown as the "Processing: " lines show it.
void print_name_line(const char* label, const char* relative_path);
// The table's own bytes, lines with their CR LF, whatever the platform does with "\n" in text.
void print_table_bytes(const char* data, std::size_t size);
void print_summary(const char* table_file_name, const RunResult& result);
void report_error(const std::string& message);
void report_warning(const std::string& message);

// Flushes stdout; false, with the system's reason, when some write to it has failed.
bool stdout_written(std::string& reason);

// A path as it may stand in a one-line message: control characters escaped (\t, \r, \n, and
// \xHH for the others and DEL), so that no name can drive a terminal or break a line.
std::string printable(const char* path);

}  // namespace driver
