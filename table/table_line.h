// The table's format, in one place: the new file name a copy gets, the line that records it,
// the line end that follows every line in the table file, and the rules for reading a line back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace table {

// Every line of the table file ends in CR LF, the last one too.
constexpr std::string_view line_end = "\r\n";

// The number in decimal (no sign, no leading zeros), a dot, and the extension.
std::string new_file_name(std::int32_t number, const std::string& extension);

// The relative path, one tab, the new file name; no line end.
std::string table_line(std::string_view relative_path, std::string_view new_name);

// A line (without its line end) taken apart at its one tab; false when it holds none or more
// than one.
[[nodiscard]] bool split_line(std::string_view line, std::string_view& relative_path,
                              std::string_view& new_name);

// True when `name` has the copies' form: one or more digits, a dot, and anything without a
// separator ("\\" or "/"). A copy's name always has it; a table file named so in the output
// folder could take a copy's place.
bool has_copy_form(std::string_view name);

}  // namespace table
