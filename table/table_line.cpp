/*
 * Builds and takes apart the table's text; table_line joins its parts unchecked, so a tab inside a
 * path comes to light only when split_line refuses the line.
 */
#include "table/table_line.h"

namespace table {

std::string new_file_name(std::int32_t number, const std::string& extension) {
  return std::to_string(number) + "." + extension;
}

std::string table_line(std::string_view relative_path, std::string_view new_name) {
  std::string line;
  line.reserve(relative_path.size() + 1 + new_name.size());
  line.append(relative_path).append(1, '\t').append(new_name);
  return line;
}

bool split_line(std::string_view line, std::string_view& relative_path,
                std::string_view& new_name) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos)
    return false;
  // Both views point into the caller's text, which must outlive them.
  relative_path = line.substr(0, tab);
  new_name = line.substr(tab + 1);
  return true;
}

bool has_copy_form(std::string_view name) {
  // The first character that is no digit: "12." and "7.tar.gz" pass, while ".txt" (position 0) and
  // "12" (npos) do not.
  const std::size_t dot = name.find_first_not_of("0123456789");
  return dot != 0 && dot != std::string_view::npos && name[dot] == '.' &&
         name.find_first_of("\\/", dot) == std::string_view::npos;
}

}  // namespace table
