#include "table/file_table.h"

#include <algorithm>

#include "table/table_line.h"

namespace table {

std::size_t FileTable::add_line(const std::string& line) {
  // Everything that can fail for lack of memory is done first, so that a line is added whole
  // or not at all.
  const std::size_t needed = line.size() + line_end.size();
  if (blocks_.empty() || blocks_.back().size() + needed > blocks_.back().capacity()) {
    std::string block;
    block.reserve(needed > block_size ? needed : block_size);
    blocks_.push_back(std::move(block));
  }
  // Room for one more line, twice as much as held once it is full, so that adding stays linear
  // (a reserve of one more would copy every line's start each time).
  if (starts_.size() == starts_.capacity())
    starts_.reserve(std::max<std::size_t>(64, 2 * starts_.size()));
  if (dropped_.size() == dropped_.capacity())
    dropped_.reserve(std::max<std::size_t>(64, 2 * dropped_.size()));
  std::string& block = blocks_.back();
  starts_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | block.size());
  block += line;
  block += line_end;
  dropped_.push_back(false);
  return starts_.size() - 1;
}

std::size_t FileTable::end_of(std::size_t index) const {
  const std::size_t block = starts_[index] >> 32;
  const bool last_in_block = index + 1 == starts_.size() || (starts_[index + 1] >> 32) != block;
  return last_in_block ? blocks_[block].size() : (starts_[index + 1] & 0xFFFFFFFF);
}

std::string FileTable::line(std::size_t index) const {
  if (index >= starts_.size()) return {};
  const std::size_t from = starts_[index] & 0xFFFFFFFF;
  return blocks_[starts_[index] >> 32].substr(from, end_of(index) - line_end.size() - from);
}

std::string FileTable::relative_path(std::size_t index) const {
  std::string whole = line(index);
  std::string_view path, new_name;
  if (!split_line(whole, path, new_name)) return whole;  // never: each line is a table_line
  return std::string(path);
}

bool FileTable::drop_line(std::size_t index) {
  if (index >= starts_.size()) return false;
  dropped_[index] = true;
  return true;
}

fs::Status FileTable::write_table_file(const char* file_name) const {
  fs::OutputFile file;
  fs::Status opened = file.open_typed(file_name);
  if (!opened.ok()) return opened;
  return write_table_file(file);
}

fs::Status FileTable::write_table_file(fs::OutputFile& file) const {
  fs::Status status;
  for_each_kept_run([&](const char* data, std::size_t size) {
    if (status.ok()) status = file.write(data, size);
  });
  if (status.ok()) status = file.commit();
  return status;
}

}  // namespace table
