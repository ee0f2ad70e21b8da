// The journal of an update: where each copy an update may reuse can be, known by its identity,
// kept beside the table and on the disk before the update changes anything that the table in
// place names, so that an update stopped at any point is finished by the same update run again.
// Its name and its temporaries' names have a leading dot: never a copy's name, nor a table line's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace table_tool {

struct JournalEntry {
  std::string relative_path;  // the source, as a table line names it
  std::string place;          // a copy's name, or a temporary of an update
  fs::FileId id;              // the copy's identity: only the file that has it is this copy
};

struct Journal {
  // The output folder's identity when the journal was written: a volume mounted again may come
  // back under another number, its files' own the same (none: a journal of an older update).
  std::optional<fs::FileId> output;
  // The updates whose temporaries may be in the output folder (those named by no entry were
  // made by an update that was stopped before it could tell their identities).
  std::vector<std::string> tokens;
  std::vector<JournalEntry> entries;
};

// The name of the journal of the table file named `table_name` (in the same folder): a fixed
// length, whatever the table's name, so that it fits where the table does.
std::string journal_name(const std::string& table_name);
// A new update's token: what its temporaries' names start with after the prefix.
std::string new_token();
// The temporary where the update of `token` makes the copy numbered `number`, or (`cycle`)
// parks an old copy while others take their turns.
std::string temporary_name(const std::string& token, const std::string& number, bool cycle);
// True for a name temporary_name gives for `token`.
bool is_temporary_of(const std::string& name, const std::string& token);

std::string journal_bytes(const Journal& journal);
// False when `bytes` are not a journal that an update wrote.
[[nodiscard]] bool read_journal(const std::string& bytes, Journal& journal);
// The identities of `journal` made those of the output folder `output` as it is now: where the
// folder the journal knew is this one under another volume number (the same file system mounted
// again), every identity of that volume takes this one's. Else they stay as they are.
void follow_output(Journal& journal, const fs::FileId& output);

}  // namespace table_tool
