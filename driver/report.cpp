#include "driver/report.h"

#include <cstdio>

#include "driver/run.h"

namespace driver {

void print_usage() {
  std::puts(
      "usage: <Corvanex.exe> <FileMask> <input dir> <output dir> "
      "[table_file_name=filetable.txt]");
  std::puts("Example: >Corvanex.exe *.jpg input output");
}

void print_processing(const char* relative_path) {
  std::printf("Processing: %s\n", relative_path);
}

void print_summary(const char* table_file_name, const RunResult& result) {
  std::printf("\nDone!\n");
  if (result.table_written) std::printf("Table file written: %s\n", table_file_name);
  std::printf("Total file proccessed: %i\n", result.handed_over);
  if (result.not_copied > 0) std::printf("Files not copied: %i\n", result.not_copied);
  if (result.interrupted) std::printf("Interrupted\n");
  std::fflush(stdout);
}

namespace {

void print_line(const char* kind, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n", kind, message.c_str());
}

}  // namespace

void report_error(const std::string& message) {
  print_line("Error: ", message);
}

void report_warning(const std::string& message) {
  print_line("Warning: ", message);
}

std::string printable(const char* path) {
  std::string text;
  for (const char* c = path; *c; ++c) {
    switch (*c) {
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      default:
        text += *c;
    }
  }
  return text;
}

}  // namespace driver
