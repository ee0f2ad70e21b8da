#include "table/file_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace table {

std::size_t FileTable::add_line(std::string line) {
  lines_.push_back({std::move(line), false});
  return lines_.size() - 1;
}

bool FileTable::drop_line(std::size_t index) {
  if (index >= lines_.size()) return false;
  lines_[index].dropped = true;
  return true;
}

fs::Status FileTable::write_table_file(const char* file_name) const {
  const auto failure = [](int error) {
    return fs::Status::failure(fs::ErrorKind::other, std::strerror(error));
  };
  std::FILE* file = fs::open_for_writing(file_name);
  if (file == nullptr) return failure(errno);
  for (const Line& line : lines_) {
    if (line.dropped) continue;
    if (std::fwrite(line.text.data(), 1, line.text.size(), file) != line.text.size() ||
        std::fwrite("\r\n", 1, 2, file) != 2) {
      const int error = errno;
      std::fclose(file);
      return failure(error);
    }
  }
  if (std::fclose(file) != 0) return failure(errno);
  return {};
}

}  // namespace table
