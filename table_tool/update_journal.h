// The journal of an update: where each copy the update may reuse is, kept beside the table and
// on the disk before the first copy is moved, so that an update stopped at any point is finished
// by the same update run again.
#pragma once

#include <string>
#include <vector>

namespace table_tool {

struct JournalEntry {
  // Empty for a name of the copies' form that was in the output folder, not the update's, when
  // its copies had moved.
  std::string relative_path;
  // Where its copy was when the journal was made: a copy's name (moved to its temporary while
  // the journal is `moving`) or a temporary of an earlier update.
  std::string place;
};

struct Journal {
  unsigned generation = 1;  // one more for each update that starts over from an earlier one's
  bool placing = false;     // false: copies are being moved to their temporaries
  std::vector<JournalEntry> entries;
};

// The name of the journal beside the table file named `table_name`.
std::string journal_name(const std::string& table_name);
// Where an entry's copy waits while the walk places copies: its temporary in the output folder,
// a name no copy and no table line can have.
std::string temporary_of(const Journal& journal, const JournalEntry& entry);

std::string journal_bytes(const Journal& journal);
// False when `bytes` are not a journal that an update wrote.
[[nodiscard]] bool read_journal(const std::string& bytes, Journal& journal);

}  // namespace table_tool
