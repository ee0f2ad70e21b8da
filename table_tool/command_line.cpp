#include <cstring>

#include "driver/make_path.h"
#include "driver/report.h"
#include "table_tool/tool.h"

#ifndef CORVANEX_VERSION
#error "CORVANEX_VERSION, the project's version, comes from CMake (cmake/packaging.cmake)"
#endif

namespace table_tool {
namespace {

constexpr char usage[] =
    "usage: corvanex-table verify <table file> <input dir> <output dir>\n"
    "       corvanex-table restore <table file> <output dir> <tree dir>\n";

// --help: the usage, then this.
constexpr char help_below_usage[] =
    "       corvanex-table --help | --version\n"
    "\n"
    "Goes back from the copies corvanex made, by the table it wrote:\n"
    "  verify     compares each copy with its source, byte for byte\n"
    "  restore    copies each copy back to its relative path below <tree dir>\n"
    "  --help     prints this help\n"
    "  --version  prints the version\n"
    "\n"
    "Exit status: 0 all done, 1 wrong arguments, 2 refused before starting,\n"
    "3 not all done, 130 interrupted. The manual page corvanex-table(1) and the\n"
    "README tell more.\n";

// --help and --version as every Debian tool has them: on stdout, exit status 0, unless stdout
// fails.
int print_information(const std::string& text) {
  fs::write_stdout(text);
  std::string reason;
  if (driver::stdout_written(reason)) return exit_ok;
  driver::report_error("cannot write to standard output: " + reason);
  return exit_incomplete;
}

}  // namespace

std::string host_relative(const std::string& relative_path) {
  return fs::host_path(relative_path.c_str());
}

Opened read_table_file(const char* table_file) {
  Opened opened;
  const std::string path = fs::host_path(table_file);
  fs::InputFile file;
  fs::Status status = file.open(nullptr, path);
  std::string bytes;
  if (status.ok()) {
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t at = 0;
    for (std::size_t got = 1; status.ok() && got > 0 && at < bytes.size(); at += got)
      status = file.read(bytes.data() + at, bytes.size() - at, got);
    bytes.resize(at);
  }
  if (!status.ok()) {
    opened.refusal =
        "cannot read table file " + driver::printable(path.c_str()) + ": " + status.reason;
    return opened;
  }
  table::TableRefusal refusal;
  if (!table::read_table(bytes, opened.entries, refusal))
    opened.refusal = "line " + std::to_string(refusal.line) + " of table file " +
                     driver::printable(path.c_str()) + ": " +
                     driver::printable(refusal.reason.c_str());
  return opened;
}

std::string open_folder(const char* what, const char* path, fs::Folder& folder) {
  const std::string host = fs::host_path(path);
  const fs::Status status = fs::Folder::open(host.c_str(), folder);
  if (status.ok()) return {};
  return std::string("cannot open ") + what + " " + driver::printable(host.c_str()) + ": " +
         status.reason;
}

int run_command_line(int argc, char** argv) {
  fs::prepare_standard_streams();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    return print_information(std::string(usage) + help_below_usage);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return print_information("corvanex-table (corvanex) " CORVANEX_VERSION "\n");
  const bool known =
      argc == 5 && (std::strcmp(argv[1], "verify") == 0 || std::strcmp(argv[1], "restore") == 0);
  if (!known) {
    fs::write_stdout(usage);
    fs::flush_stdout();
    return exit_usage;
  }
  fs::watch_interruptions();
  const bool verifying = std::strcmp(argv[1], "verify") == 0;
  // The table first, whole: nothing is opened, read or written before it is known to be sound.
  const Opened table = read_table_file(argv[2]);
  std::string refusal = table.refusal;
  fs::Folder first;
  fs::Folder second;
  if (refusal.empty())
    refusal = open_folder(verifying ? "input directory" : "output directory", argv[3], first);
  if (refusal.empty() && !verifying) driver::make_path(argv[4]);
  if (refusal.empty())
    refusal = open_folder(verifying ? "output directory" : "tree directory", argv[4], second);
  if (!refusal.empty()) {
    driver::report_error(refusal);
    return exit_refused;
  }
  int status = verifying ? verify(table, first, second) : restore(table, first, second);
  std::string reason;
  if (!driver::stdout_written(reason)) {
    driver::report_error("cannot write to standard output: " + reason);
    if (status == exit_ok) status = exit_incomplete;
  }
  return status;
}

}  // namespace table_tool
