// The journal of an update: where each copy the update may reuse is, kept beside the table and
// on the disk before the update changes anything in the output folder, so that an update
// stopped at any point is finished by the same update run again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace table_tool {

struct JournalEntry {
  // Empty for a name of the copies' form that was in the output folder, not the update's, when
  // the first update began.
  std::string relative_path;
  // Where its copy was when the journal was made: a copy's name, or a temporary of an earlier
  // update.
  std::string place;
};

struct Journal {
  unsigned generation = 1;  // one more for each update that starts over from an earlier one's
  // The digest of the table that was in place when the journal was made: while it is still
  // there, no update of this journal has committed its own.
  std::uint64_t table_digest = 0;
  std::vector<JournalEntry> entries;
};

// The name of the journal beside the table file named `table_name`.
std::string journal_name(const std::string& table_name);
// Where an entry's old copy waits while its number changes: a temporary in the output folder,
// a name no copy and no table line can have.
std::string temporary_of(const Journal& journal, const JournalEntry& entry);
// Where a new copy numbered `new_name` is made while the old table names that number.
std::string waiting_copy(const Journal& journal, const std::string& new_name);
// True for the names temporary_of and waiting_copy give.
bool is_temporary(const std::string& name);
// A digest of a table's bytes (FNV-1a, 64 bits).
std::uint64_t table_digest(const std::string& bytes);

std::string journal_bytes(const Journal& journal);
// False when `bytes` are not a journal that an update wrote.
[[nodiscard]] bool read_journal(const std::string& bytes, Journal& journal);

}  // namespace table_tool
