// The table reader: any bytes are read or refused, never crashed on; what it reads, written
// back as the table's writer writes lines, gives the same bytes; and a table written by the
// writer from lines the reader takes reads back to the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "table/file_table.h"
#include "table/table_reader.h"

namespace {

std::string written(const std::vector<table::TableEntry>& entries) {
  table::FileTable file_table;
  for (const table::TableEntry& entry : entries)
    file_table.add_line(entry.relative_path + "\t" + entry.new_name);
  std::string bytes;
  file_table.for_each_kept_run(
      [&](const char* data, std::size_t size) { bytes.append(data, size); });
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<table::TableEntry> entries;
  table::TableRefusal refusal;
  if (table::read_table(bytes, entries, refusal)) {
    if (written(entries) != bytes) std::abort();
  } else if (refusal.line == 0 || refusal.reason.empty()) {
    std::abort();
  }
  // Lines made from the input's bytes, kept where the reader takes them one by one: the whole
  // table of them reads back to exactly them.
  std::vector<table::TableEntry> made;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size && made.size() < 64; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    const std::string piece = bytes.substr(start, i - start);
    start = i + 1;
    const table::TableEntry entry{piece.empty() ? "x" : piece,
                                  std::to_string(made.size() + 1) + ".jpg"};
    std::vector<table::TableEntry> one;
    if (table::read_table(written({entry}), one, refusal)) made.push_back(entry);
  }
  std::vector<table::TableEntry> back;
  if (!table::read_table(written(made), back, refusal)) std::abort();
  if (back.size() != made.size()) std::abort();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (back[i].relative_path != made[i].relative_path || back[i].new_name != made[i].new_name)
      std::abort();
  return 0;
}
