#include "table_tool/update_journal.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include "table/table_line.h"

namespace table_tool {
namespace {

// The form an update writes, with the output folder's identity; the one before it is read too.
constexpr std::string_view header = "corvanex update journal 3";
constexpr std::string_view header_before = "corvanex update journal 2";
constexpr std::string_view output_line = "output ";
constexpr std::string_view token_line = "token ";
constexpr std::string_view prefix = ".cvxt-";

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool read_hex(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  value = std::stoull(std::string(text), nullptr, 16);
  return true;
}

// "<volume>:<index>", each in hex.
bool read_identity(std::string_view text, fs::FileId& id) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && read_hex(text.substr(0, colon), id.volume) &&
         read_hex(text.substr(colon + 1), id.index);
}

// "<relative path>\t<place>\t<identity>": the place a copy's name or a temporary's.
bool read_entry(std::string_view line, JournalEntry& entry) {
  const std::size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos || !read_identity(line.substr(tab + 1), entry.id)) return false;
  std::string_view relative_path, place;
  if (!table::split_line(line.substr(0, tab), relative_path, place)) return false;
  entry.relative_path = relative_path;
  entry.place = place;
  return table::has_copy_form(entry.place) ||
         (entry.place.compare(0, prefix.size(), prefix) == 0 &&
          entry.place.find_first_of("\\/") == std::string::npos);
}

}  // namespace

std::string journal_name(const std::string& table_name) {
  std::uint64_t digest = 14695981039346656037u;
  for (const char c : table_name) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211u;
  }
  return ".cvxj-" + hex(digest);
}

std::string new_token() {
  std::random_device device;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const std::uint64_t value = (std::uint64_t{device()} << 32 ^ device()) ^ now;
  return hex(value);
}

std::string temporary_name(const std::string& token, const std::string& number, bool cycle) {
  return std::string(prefix) + token + (cycle ? "-r" : "-") + number;
}

bool is_temporary_of(const std::string& name, const std::string& token) {
  return name.size() > prefix.size() + token.size() + 1 &&
         name.compare(0, prefix.size(), prefix.data(), prefix.size()) == 0 &&
         name.compare(prefix.size(), token.size(), token) == 0 &&
         name[prefix.size() + token.size()] == '-';
}

std::string journal_bytes(const Journal& journal) {
  std::string bytes = std::string(header) + std::string(table::line_end);
  if (journal.output)
    bytes += std::string(output_line) + hex(journal.output->volume) + ":" +
             hex(journal.output->index) + std::string(table::line_end);
  for (const std::string& token : journal.tokens)
    bytes += std::string(token_line) + token + std::string(table::line_end);
  for (const JournalEntry& entry : journal.entries)
    bytes += table::table_line(entry.relative_path, entry.place) + "\t" + hex(entry.id.volume) +
             ":" + hex(entry.id.index) + std::string(table::line_end);
  return bytes;
}

bool read_journal(const std::string& bytes, Journal& journal) {
  journal = Journal{};
  std::string_view rest = bytes;
  bool first = true;
  bool latest = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find(table::line_end);
    if (end == std::string_view::npos) return false;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + table::line_end.size());
    if (first) {
      if (line != header && line != header_before) return false;
      latest = line == header;
      first = false;
      continue;
    }
    if (latest && !journal.output && journal.tokens.empty() && journal.entries.empty() &&
        line.substr(0, output_line.size()) == output_line) {
      fs::FileId id;
      if (!read_identity(line.substr(output_line.size()), id)) return false;
      journal.output = id;
      continue;
    }
    if (line.substr(0, token_line.size()) == token_line) {
      std::uint64_t value = 0;
      if (!read_hex(line.substr(token_line.size()), value)) return false;
      journal.tokens.emplace_back(line.substr(token_line.size()));
      continue;
    }
    JournalEntry entry;
    if (!read_entry(line, entry)) return false;
    journal.entries.push_back(std::move(entry));
  }
  return !first;
}

void follow_output(Journal& journal, const fs::FileId& output) {
  if (!journal.output || journal.output->index != output.index ||
      journal.output->volume == output.volume)
    return;
  const std::uint64_t was = journal.output->volume;
  for (JournalEntry& entry : journal.entries)
    if (entry.id.volume == was) entry.id.volume = output.volume;
  journal.output = output;
}

}  // namespace table_tool
