#include "table/table_reader.h"

#include <algorithm>
#include <string_view>

#include "fs/fs.h"
#include "table/table_line.h"

namespace table {
namespace {

// Why a relative path cannot be taken as one of the table's, or empty when it can.
std::string path_refusal(const std::string& path) {
  if (path.empty()) return "the relative path is empty";
  if (path[0] == '\\' || path[0] == '/') return "the path is absolute: " + path;
  if (fs::names_a_drive(path)) return "the path names a drive: " + path;
  // Each component where it lies, none copied but to be judged as a name (most are short
  // enough to be held without an allocation): a large table has many lines.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    start = end + 1;
    if (component.empty()) return "the path has an empty component: " + path;
    if (fs::is_dot_name(component.data(), component.size()))
      return "the path has a . or .. component: " + path;
    if (component.find('/') != std::string_view::npos)
      return "a name in the path holds a separator: " + path;
    const std::string name(component);
    if (!fs::name_is_valid(name))
      return "a name in the path cannot be held on this system: " + name;
  }
  return {};
}

}  // namespace

std::vector<std::string> components_of(const std::string& relative_path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t end; (end = relative_path.find('\\', start)) != std::string::npos;
       start = end + 1)
    components.push_back(relative_path.substr(start, end - start));
  // What follows the last backslash is added even when empty, so "a\" gives "a" and "", and
  // path_refusal turns the path away.
  components.push_back(relative_path.substr(start));
  return components;
}

bool read_table(const std::string& bytes, std::vector<TableEntry>& entries, TableRefusal& refusal) {
  entries.clear();
  // Room for every line at once (each ends in LF), not grown again and again on the way.
  entries.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  std::size_t start = 0;
  for (std::size_t number = 1; start < bytes.size(); ++number) {
    const auto refuse = [&](std::string why) {
      refusal = {number, std::move(why)};
      return false;
    };
    const std::size_t end = bytes.find(line_end, start);
    const std::size_t lf = bytes.find('\n', start);
    if (end == std::string::npos || lf < end) return refuse("the line does not end in CR LF");
    const std::string_view line(bytes.data() + start, end - start);
    start = end + line_end.size();
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
      return refuse("the line holds a CR or a NUL of its own");
    std::string_view relative_path, new_name;
    if (!split_line(line, relative_path, new_name))
      return refuse("the line does not hold exactly one tab");
    TableEntry entry{std::string(relative_path), std::string(new_name)};
    const std::string why = path_refusal(entry.relative_path);
    if (!why.empty()) return refuse(why);
    if (!has_copy_form(entry.new_name) || !fs::name_is_valid(entry.new_name))
      return refuse("the new name is not a number, a dot and an extension: " + entry.new_name);
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace table
