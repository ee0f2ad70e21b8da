#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "driver/report.h"
#include "table_tool/tool.h"

namespace table_tool {
namespace {

void print_usage() {
  fs::write_stdout(
      "usage: corvanex-table verify <table file> <input dir> <output dir>\n"
      "       corvanex-table restore <table file> <output dir> <tree dir>\n");
}

// Reads the whole of `file`, a regular file or a stream: refused where it cannot be held.
fs::Status read_all(fs::InputFile& file, std::string& bytes) {
  try {
    if (file.size() > 0) bytes.reserve(static_cast<std::size_t>(file.size()));
    std::string block(1 << 16, '\0');
    for (;;) {
      std::size_t got = 0;
      const fs::Status status = file.read(block.data(), block.size(), got);
      if (!status.ok()) return status;
      if (got == 0) return {};
      bytes.append(block.data(), got);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  bytes = std::string();
  return fs::Status::failure(fs::ErrorKind::no_resources,
                             "it is larger than the memory this process can have");
}

}  // namespace

std::string host_relative(const std::string& relative_path) {
  return fs::host_path(relative_path.c_str());
}

unsigned worker_count(unsigned wanted, std::size_t descriptors) {
  const std::size_t limit = fs::descriptor_limit();
  const std::size_t open = fs::descriptors_open() + 4;
  const std::size_t room = limit > open ? (limit - open) / descriptors : 1;
  const unsigned processors = std::max(1u, fs::usable_processors());
  return static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>({std::size_t{wanted}, room, std::size_t{processors} * 2})));
}

Opened read_table_file(const char* table_file) {
  Opened opened;
  const std::string path = fs::host_path(table_file);
  fs::InputFile file;
  fs::Status status = file.open_typed(path.c_str());
  std::string bytes;
  if (status.ok()) status = read_all(file, bytes);
  if (!status.ok()) {
    opened.refusal =
        "cannot read table file " + driver::printable(path.c_str()) + ": " + status.reason;
    return opened;
  }
  table::TableRefusal refusal;
  bool read = false;
  try {
    read = table::read_table(bytes, opened.entries, refusal);
  } catch (const std::bad_alloc&) {
    opened.entries = {};
    opened.refusal = "cannot read table file " + driver::printable(path.c_str()) +
                     ": it is larger than the memory this process can have";
    return opened;
  }
  if (!read)
    opened.refusal = "line " + std::to_string(refusal.line) + " of table file " +
                     driver::printable(path.c_str()) + ": " +
                     driver::shortened(driver::printable(refusal.reason.c_str()));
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
  const bool known =
      argc == 5 && (std::strcmp(argv[1], "verify") == 0 || std::strcmp(argv[1], "restore") == 0);
  if (!known) {
    print_usage();
    static_cast<void>(fs::flush_stdout());  // nothing more can be told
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
  if (refusal.empty() && verifying) refusal = open_folder("output directory", argv[4], second);
  if (!refusal.empty()) {
    driver::report_error(refusal);
    return exit_refused;
  }
  int status = verifying ? verify(table, first, second) : restore(table, first, argv[4]);
  std::string reason;
  if (!driver::stdout_written(reason)) {
    driver::report_error("cannot write to standard output: " + reason);
    if (status == exit_ok) status = exit_incomplete;
  }
  return status;
}

}  // namespace table_tool
