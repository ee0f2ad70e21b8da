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
  // The line at `index` (empty for an index never given).
  std::string line(std::size_t index) const;
  // Leaves out a line whose copy failed after it was added; false for an index never given.
  bool drop_line(std::size_t index);

  // Calls `use(line)` for every line not dropped, in order.
  template <typename Use>
  void for_each_kept_line(Use use) const {
    for (const Line& line : lines_)
      if (!line.dropped) use(line.text);
  }

  // Writes every line not dropped, each followed by "\r\n", as the whole content of the named
  // file (a host path), bytes untranslated. Every write is checked; where the file is put in
  // place only when whole (see fs::OutputFile), a failure leaves the old file as it was.
  fs::Status write_table_file(const char* file_name) const;

 private:
  struct Line {
    std::string text;
    bool dropped = false;
  };
  std::vector<Line> lines_;
};

}  // namespace table
