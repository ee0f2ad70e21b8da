#include "table/file_table.h"

namespace table {

std::size_t FileTable::add_line(std::string line) {
  lines_.push_back({std::move(line), false});
  return lines_.size() - 1;
}

std::string FileTable::line(std::size_t index) const {
  return index < lines_.size() ? lines_[index].text : std::string();
}

bool FileTable::drop_line(std::size_t index) {
  if (index >= lines_.size()) return false;
  lines_[index].dropped = true;
  return true;
}

fs::Status FileTable::write_table_file(const char* file_name) const {
  fs::OutputFile file;
  fs::Status status = file.open(file_name);
  for_each_kept_line([&](const std::string& line) {
    if (status.ok()) status = file.write(line.data(), line.size());
    if (status.ok()) status = file.write("\r\n", 2);
  });
  if (status.ok()) status = file.commit();
  return status;
}

}  // namespace table
