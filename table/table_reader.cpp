#include "table/table_reader.h"

#include "fs/fs.h"

namespace table {
namespace {

bool copy_form(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.find_first_of("\\/", dot) == std::string::npos;
}

// Why a relative path cannot be taken as one of the table's, or empty when it can.
std::string path_refusal(const std::string& path) {
  if (path.empty()) return "the relative path is empty";
  if (path[0] == '\\' || path[0] == '/') return "the path is absolute: " + path;
  if (path.size() >= 2 && path[1] == ':') return "the path names a drive: " + path;
  for (const std::string& component : components_of(path)) {
    if (component.empty()) return "the path has an empty component: " + path;
    if (component == "." || component == "..") return "the path has a . or .. component: " + path;
    if (component.find('/') != std::string::npos)
      return "a name in the path holds a separator: " + path;
    if (!fs::name_is_valid(component))
      return "a name in the path cannot be held on this system: " + component;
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
  components.push_back(relative_path.substr(start));
  return components;
}

bool read_table(const std::string& bytes, std::vector<TableEntry>& entries, TableRefusal& refusal) {
  entries.clear();
  std::size_t start = 0;
  for (std::size_t number = 1; start < bytes.size(); ++number) {
    const auto refuse = [&](std::string why) {
      refusal = {number, std::move(why)};
      return false;
    };
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos || end == start || bytes[end - 1] != '\r')
      return refuse("the line does not end in CR LF");
    const std::string line = bytes.substr(start, end - 1 - start);
    start = end + 1;
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
      return refuse("the line holds a CR or a NUL of its own");
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos)
      return refuse("the line does not hold exactly one tab");
    TableEntry entry{line.substr(0, tab), line.substr(tab + 1)};
    const std::string why = path_refusal(entry.relative_path);
    if (!why.empty()) return refuse(why);
    if (!copy_form(entry.new_name) || !fs::name_is_valid(entry.new_name))
      return refuse("the new name is not a number, a dot and an extension: " + entry.new_name);
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace table
