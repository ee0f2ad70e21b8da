// Reading a table file back: the table is outside input, so the whole of it is checked before
// anything is done with it. Each line must end in CR LF and hold one tab between a relative
// path of plain components (joined by "\", none empty, "." or "..", no drive or root) and a new
// name of the copies' form (digits, a dot, an extension with no separator), every component a
// name this platform can hold (fs::name_is_valid).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace table {

struct TableEntry {
  std::string relative_path;  // as the table holds it, components joined by "\"
  std::string new_name;
};

struct TableRefusal {
  std::size_t line = 0;  // counted from 1
  std::string reason;
};

// Reads every line of `bytes`; false, with the first line that is refused and why, when any is.
[[nodiscard]] bool read_table(const std::string& bytes, std::vector<TableEntry>& entries,
                              TableRefusal& refusal);

// The components of a relative path of the table.
std::vector<std::string> components_of(const std::string& relative_path);

}  // namespace table
