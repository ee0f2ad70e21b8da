// The table of a run: one line per copied file, in handling order, kept in memory until the walk
// has ended and then written as the table file (each line followed by CR LF, nothing else).
// The lines live in large blocks of one growing buffer, each followed by its CR LF, so that the
// table costs little more than its own bytes: no allocation per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace table {

class FileTable {
 public:
  // Appends a line (it holds no CR or LF) with its line end and returns its index.
  std::size_t add_line(const std::string& line);
  // The line at `index` (empty for an index never given).
  std::string line(std::size_t index) const;
  // The relative path that the line at `index` records (empty for an index never given).
  std::string relative_path(std::size_t index) const;
  // Leaves out a line whose copy failed after it was added; false for an index never given (a
  // caller drops only the lines it added, so it need not look).
  bool drop_line(std::size_t index);

  // Calls `use(data, size)` for each run of kept lines, in order, each line with its CR LF.
  template <typename Use>
  void for_each_kept_run(Use use) const;

  // Writes every line not dropped, each followed by "\r\n", as the whole content of the named
  // file (a host path), bytes untranslated. Every write is checked; where the file is put in
  // place only when whole (see fs::OutputFile), a failure leaves the old file as it was.
  [[nodiscard]] fs::Status write_table_file(const char* file_name) const;
  // The same into a file opened beforehand (so that one that cannot be written is known before
  // anything else is done), committed when whole.
  [[nodiscard]] fs::Status write_table_file(fs::OutputFile& file) const;

 private:
  static constexpr std::size_t block_size = 1 << 20;
  std::vector<std::string> blocks_;    // each holds whole lines with their CR LF
  std::vector<std::uint64_t> starts_;  // per line: its block (high bits) and offset in it
  std::vector<bool> dropped_;
  std::size_t end_of(std::size_t index) const;
};

template <typename Use>
void FileTable::for_each_kept_run(Use use) const {
  // Lines in a block follow one another: kept ones go out together, up to the next dropped.
  std::size_t i = 0;
  while (i < starts_.size()) {
    if (dropped_[i]) {
      ++i;
      continue;
    }
    const std::size_t block = starts_[i] >> 32;
    const std::size_t from = starts_[i] & 0xFFFFFFFF;
    std::size_t to = end_of(i);
    for (++i; i < starts_.size() && !dropped_[i] && (starts_[i] >> 32) == block; ++i)
      to = end_of(i);
    use(blocks_[block].data() + from, to - from);
  }
}

}  // namespace table
