// corvanex-table: the way back from a table that corvanex wrote. `verify` proves that every
// copy the table names is the file it claims to be; `restore` puts the copies back at their
// relative paths below a folder. The table is outside input: it is read and checked whole
// before anything else is done.
#pragma once

#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "fs/fs.h"
#include "table/table_reader.h"

namespace table_tool {

// The exit statuses are corvanex's own.
using driver::exit_incomplete;
using driver::exit_interrupted;
using driver::exit_ok;
using driver::exit_refused;
using driver::exit_usage;

// The whole program behind main: arguments, command, summary; returns the exit status.
int run_command_line(int argc, char** argv);

// What both commands are given once the table is read and their folders are open; a refusal
// (a bad table, a folder that cannot be opened) says why instead.
struct Opened {
  std::vector<table::TableEntry> entries;
  std::string refusal;
};
// Reads and checks the table file.
Opened read_table_file(const char* table_file);
// Opens a folder the user named, for a refusal's text on failure.
std::string open_folder(const char* what, const char* path, fs::Folder& folder);

int verify(const Opened& table, const fs::Folder& input, const fs::Folder& output);
int restore(const Opened& table, const fs::Folder& output, const fs::Folder& tree);

// The relative path of the table in the host's form.
std::string host_relative(const std::string& relative_path);

}  // namespace table_tool
