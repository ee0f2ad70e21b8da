// What corvanex-table tells of each file and the counts that close its output, in one of three
// forms from the one description: the lines as ever (text), one JSON object a line (--json), or
// each file's names ended by NUL (--null) for a shell loop. Each record and count names its
// fields once, so that the forms cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

enum class RecordForm { text, json, null };
// Chosen once, from the command line, before anything is printed; text by default.
void set_record_form(RecordForm form);
RecordForm record_form();

// A field of a record: its JSON key and its text (a number where `number` holds).
struct Field {
  const char* key;
  std::string value;
  bool number = false;
};

// One JSON object of `fields` in their order, and the line end: names as UTF-8 strings (control
// characters escaped as JSON escapes them, each byte that is not UTF-8 as U+FFFD).
std::string json_line(const std::vector<Field>& fields);

// One file, where the form is not text (whose lines each command prints as ever): in JSON the
// object of `fields`; with NUL the values of the fields named in `names`, each ended by NUL.
void print_record(const std::vector<Field>& fields, const std::vector<const char*>& names);

// A count that closes the output: `label: value` in text (where `shown` holds), a field of the
// one closing JSON object in JSON (always), nothing with NUL.
struct Count {
  const char* label;
  const char* key;
  std::uint64_t value;
  bool shown = true;
};
// `interrupted` ends the text with "Interrupted" and is a field of the JSON object.
void print_counts(const std::vector<Count>& counts, bool interrupted);

}  // namespace driver
