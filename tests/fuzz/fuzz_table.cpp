// The table writer: the file holds exactly the kept lines, each followed by CR LF, in order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "table/file_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = "/tmp/corvanex-fuzz-table-" + std::to_string(getpid());
  // Lines are split at 0xFF; a line whose first byte is odd is dropped after being added.
  table::FileTable table;
  std::string expected;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    const std::string line(reinterpret_cast<const char*>(data) + start, i - start);
    const std::size_t index = table.add_line(line);
    if (!line.empty() && (line[0] & 1)) {
      table.drop_line(index);
    } else {
      expected += line + "\r\n";
    }
    start = i + 1;
  }
  if (!table.write_table_file(file.c_str()).ok()) std::abort();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  if (written.str() != expected) std::abort();
  std::remove(file.c_str());
  return 0;
}
