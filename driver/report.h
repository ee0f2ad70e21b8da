// The one place that prints: the usage text, the "Processing: " lines and the summary on stdout,
// "Error: " and "Warning: " lines on stderr (stdout is flushed first, so a log that takes both
// streams reads in order).
#pragma once

#include <string>

namespace driver {

struct RunResult;

void print_usage();
void print_processing(const char* relative_path);
void print_summary(const char* table_file_name, const RunResult& result);
void report_error(const std::string& message);
void report_warning(const std::string& message);

// A path as it may stand in a one-line message: tab, CR and LF written as \t, \r and \n.
std::string printable(const char* path);

}  // namespace driver
