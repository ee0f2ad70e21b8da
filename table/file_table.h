// The table of a run: one line per copied file, in handling order, kept in memory until the walk
// has ended and then written as the table file (each line followed by CR LF, nothing else).
#pragma once

#include <string>
#include <vector>

#include "fs/fs.h"

namespace table {

class FileTable {
 public:
  // Appends a line and returns its index.
  std::size_t add_line(std::string line);
  // Leaves out a line whose copy failed after it was added; false for an index never given.
  bool drop_line(std::size_t index);

  // Writes every line not dropped, each followed by "\r\n", to the named file ("wb": created or
  // emptied, bytes untranslated). Every write and the close are checked; on a failure the file
  // keeps what was written before it.
  fs::Status write_table_file(const char* file_name) const;

 private:
  struct Line {
    std::string text;
    bool dropped = false;
  };
  std::vector<Line> lines_;
};

}  // namespace table
