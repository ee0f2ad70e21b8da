#include "table/file_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

fs::Status FileTable::write_table_file(const char* file_name) const {
  std::FILE* file = fs::open_for_writing(file_name);
  if (file == nullptr) return fs::Status::failure(std::strerror(errno));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (dropped[i]) continue;
    const std::string& line = lines[i];
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() ||
        std::fwrite("\r\n", 1, 2, file) != 2) {
      const int error = errno;
      std::fclose(file);
      return fs::Status::failure(std::strerror(error));
    }
  }
  if (std::fclose(file) != 0) return fs::Status::failure(std::strerror(errno));
  return {};
}
