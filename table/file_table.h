// The table of a run: one line per copied file, in handling order, kept in memory until the walk
// has ended and then written as the table file (each line followed by CR LF, nothing else).
#pragma once

#include <string>
#include <vector>

#include "fs/fs.h"

struct FileTable {
  std::vector<std::string> lines;

  void add_line(std::string line) { lines.push_back(std::move(line)); }

  // Writes every line, each followed by "\r\n", to the named file ("wb": created or emptied,
  // bytes untranslated). Every write and the close are checked; on a failure the file keeps what
  // was written before it.
  fs::Status write_table_file(const char* file_name) const;
};
