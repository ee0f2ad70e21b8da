// The table of a run: one line per copied file, in handling order, kept in memory until the walk
// has ended and then written as the table file (each line followed by CR LF, nothing else).
#pragma once

#include <string>
#include <vector>

#include "fs/fs.h"

struct FileTable {
  std::vector<std::string> lines;
  // Lines whose copy failed after they were added; the table file leaves them out.
  std::vector<bool> dropped;

  // Appends a line and returns its index.
  std::size_t add_line(std::string line) {
    lines.push_back(std::move(line));
    dropped.push_back(false);
    return lines.size() - 1;
  }
  void drop_line(std::size_t index) { dropped[index] = true; }

  // Writes every line not dropped, each followed by "\r\n", to the named file ("wb": created or
  // emptied, bytes untranslated). Every write and the close are checked; on a failure the file
  // keeps what was written before it.
  fs::Status write_table_file(const char* file_name) const;
};
