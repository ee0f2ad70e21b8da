#include "table_tool/update_journal.h"

#include <string_view>

#include "table/table_line.h"

namespace table_tool {
namespace {

constexpr std::string_view header = "corvanex update ";
constexpr std::string_view moving = " moving";
constexpr std::string_view placing = " placing";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool is_temporary(const std::string& name) {
  return name.rfind(".cvxu", 0) == 0 && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string journal_name(const std::string& table_name) {
  return table_name + ".update";
}

std::string temporary_of(const Journal& journal, const JournalEntry& entry) {
  if (is_temporary(entry.place)) return entry.place;
  // The generation keeps a new temporary off the names of an earlier update's.
  return ".cvxu" + std::to_string(journal.generation) + "-" + entry.place;
}

std::string journal_bytes(const Journal& journal) {
  std::string bytes = std::string(header) + std::to_string(journal.generation) +
                      std::string(journal.placing ? placing : moving) +
                      std::string(table::line_end);
  for (const JournalEntry& entry : journal.entries)
    bytes += table::table_line(entry.relative_path, entry.place) + std::string(table::line_end);
  return bytes;
}

bool read_journal(const std::string& bytes, Journal& journal) {
  journal = Journal{};
  std::string_view rest = bytes;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find(table::line_end);
    if (end == std::string_view::npos) return false;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + table::line_end.size());
    if (first) {
      first = false;
      if (line.substr(0, header.size()) != header) return false;
      journal.placing = ends_with(line, placing);
      if (!journal.placing && !ends_with(line, moving)) return false;
      const std::string_view number = line.substr(
          header.size(), line.size() - header.size() - (journal.placing ? placing : moving).size());
      if (number.empty() || number.size() > 9 ||
          number.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
      journal.generation = static_cast<unsigned>(std::stoul(std::string(number)));
      continue;
    }
    std::string_view relative_path, place;
    if (!table::split_line(line, relative_path, place)) return false;
    const std::string name(place);
    if (!table::has_copy_form(name) && !is_temporary(name)) return false;
    journal.entries.push_back({std::string(relative_path), name});
  }
  return !first;
}

}  // namespace table_tool
