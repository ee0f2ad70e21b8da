/*
 * Turns a journal into the text kept on disk and back, and names the update's temporaries.
 * journal_bytes writes a header line with the generation and the table's digest, then a table line
 * per entry; read_journal checks that form line by line and gives up at the first that departs
 * from it. The names are built from the prefix and the generation, and is_temporary knows them
 * again by the prefix, so that read_journal can accept them as places.
 */
#include "table_tool/update_journal.h"

#include <cstdio>
#include <string_view>

#include "table/table_line.h"

namespace table_tool {
namespace {

constexpr std::string_view header = "corvanex update ";
constexpr std::string_view prefix = ".cvxu";

bool all_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

std::string journal_name(const std::string& table_name) {
  return table_name + ".update";
}

bool is_temporary(const std::string& name) {
  // Searching at position 0 alone makes this a starts-with test. A separator is refused, so the
  // name stays within one folder.
  return name.rfind(prefix.data(), 0, prefix.size()) == 0 &&
         name.find_first_of("/\\") == std::string::npos;
}

std::string temporary_of(const Journal& journal, const JournalEntry& entry) {
  if (is_temporary(entry.place)) return entry.place;
  // The generation keeps a new temporary off the names of an earlier update's.
  return std::string(prefix) + std::to_string(journal.generation) + "-" + entry.place;
}

std::string waiting_copy(const Journal& journal, const std::string& new_name) {
  // The plus sign keeps these names off those of temporary_of: in generation 2, the name 7 gives
  // .cvxu2+7 here and .cvxu2-7 there.
  return std::string(prefix) + std::to_string(journal.generation) + "+" + new_name;
}

std::uint64_t table_digest(const std::string& bytes) {
  std::uint64_t digest = 14695981039346656037u;
  for (const char c : bytes) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
    // digest would differ between platforms.
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211u;
  }
  return digest;
}

std::string journal_bytes(const Journal& journal) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(journal.table_digest));
  std::string bytes = std::string(header) + std::to_string(journal.generation) + " " + digest +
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
    // A last line without its end means that the text was cut short.
    if (end == std::string_view::npos) return false;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + table::line_end.size());
    if (first) {
      first = false;
      if (line.substr(0, header.size()) != header) return false;
      const std::string_view fields = line.substr(header.size());
      const std::size_t space = fields.find(' ');
      if (space == std::string_view::npos) return false;
      const std::string_view number = fields.substr(0, space);
      const std::string_view digest = fields.substr(space + 1);
      // Nine decimal digits stay below 2^32 and sixteen hexadecimal ones fit 64 bits, so neither
      // conversion below can throw.
      if (number.size() > 9 || !all_of(number, "0123456789") || digest.size() != 16 ||
          !all_of(digest, "0123456789abcdef"))
        return false;
      journal.generation = static_cast<unsigned>(std::stoul(std::string(number)));
      journal.table_digest = std::stoull(std::string(digest), nullptr, 16);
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
