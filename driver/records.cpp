/*
 * Puts a record or the closing counts out in the form held in `chosen`, a process-wide variable
 * with no lock, which therefore has to be set before other threads print. print_record and
 * print_counts branch on it, and both build their JSON through json_line, which escapes keys and
 * text values with json_string. Each puts its whole output together first and hands it to fs in
 * one call.
 */
#include "driver/records.h"

#include "fs/fs.h"

namespace driver {
namespace {

RecordForm chosen = RecordForm::text;

// The length of the UTF-8 character at `text` (`left` bytes there), 0 where none begins: the
// same rule as the names' escapes.
std::size_t utf8_length(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || left < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  const unsigned char second = text[1];
  // Bounds on the second byte for certain leads: below them E0 and F0 would be overlong forms,
  // above them ED gives surrogates (ED A0 80 is U+D800) and F4 passes U+10FFFF.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

std::string json_string(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      shown += '\\';
      shown += static_cast<char>(byte);
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\u00";
      shown += digits[byte >> 4];
      shown += digits[byte & 0xF];
    } else if (byte >= 0x80) {
      const std::size_t length = utf8_length(bytes + i, text.size() - i);
      // Only one byte is passed over, so a character cut off after E2 82 gives two replacements,
      // not one.
      if (length == 0) {
        shown += "\\ufffd";
        ++i;
        continue;
      }
      shown.append(text, i, length);
      i += length;
      continue;
    } else {
      shown += static_cast<char>(byte);
    }
    ++i;
  }
  return shown + "\"";
}

}  // namespace

void set_record_form(RecordForm form) {
  chosen = form;
}

RecordForm record_form() {
  return chosen;
}

std::string json_line(const std::vector<Field>& fields) {
  std::string line = "{";
  for (const Field& field : fields) {
    // Anything beyond the opening brace means a field is already there.
    if (line.size() > 1) line += ",";
    // A number's text goes in unquoted and unescaped, so it must be valid JSON already; "true" and
    // "false" pass this way too.
    line += json_string(field.key) + ":" + (field.number ? field.value : json_string(field.value));
  }
  return line + "}\n";
}

void print_record(const std::vector<Field>& fields, const std::vector<const char*>& names) {
  if (chosen == RecordForm::json) {
    fs::write_stdout(json_line(fields));
    return;
  }
  if (chosen != RecordForm::null) return;
  std::string ended;
  // The values follow the order of `names`, not of `fields`; a name that no field has adds
  // nothing, not even a NUL, so the values after it move up.
  for (const char* name : names)
    for (const Field& field : fields)
      if (std::string(field.key) == name) ended += field.value + '\0';
  fs::write_stdout_bytes(ended.data(), ended.size());
}

void print_counts(const std::vector<Count>& counts, bool interrupted) {
  if (chosen == RecordForm::null) return;
  if (chosen == RecordForm::json) {
    std::vector<Field> fields;
    fields.reserve(counts.size() + 1);
    for (const Count& count : counts)
      fields.push_back({count.key, std::to_string(count.value), true});
    fields.push_back({"interrupted", interrupted ? "true" : "false", true});
    fs::write_stdout(json_line(fields));
    return;
  }
  std::string text;
  for (const Count& count : counts)
    if (count.shown) text += std::string(count.label) + ": " + std::to_string(count.value) + "\n";
  if (interrupted) text += "Interrupted\n";
  fs::write_stdout(text);
}

}  // namespace driver
