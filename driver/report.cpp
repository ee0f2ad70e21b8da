#include "driver/report.h"

#include "driver/records.h"
#include "fs/fs.h"

namespace driver {

void print_usage() {
  fs::write_stdout(
      "usage: <Corvanex.exe> <FileMask> <input dir> <output dir> "
      "[table_file_name=filetable.txt]\n"
      "Example: >Corvanex.exe *.jpg input output\n");
}

namespace {
std::string shown_on_terminal(const std::string& text);
}  // namespace

void print_name_line(const char* label, const char* relative_path) {
  // On a terminal a name is shown escaped, so that it cannot send the terminal commands; in a
  // file or pipe its bytes stay exactly as they are.
  static const bool terminal = fs::stdout_is_terminal();
  fs::write_stdout(label + (terminal ? shown_on_terminal(relative_path) : relative_path) + "\n");
}

void print_processing(const char* relative_path) {
  if (record_form() != RecordForm::text) return;
  print_name_line("Processing: ", relative_path);
}

void print_table_bytes(const char* data, std::size_t size) {
  fs::write_stdout_bytes(data, size);
}

void print_summary(const char* table_file_name, const Summary& result,
                   const std::vector<Count>& added) {
  if (record_form() != RecordForm::text) {
    std::vector<Count> counts = {
        {"Total file proccessed", "processed", static_cast<std::uint64_t>(result.handed_over)},
        {"Files not copied", "not_copied", static_cast<std::uint64_t>(result.not_copied)},
        {"Folders not walked", "folders_not_walked",
         static_cast<std::uint64_t>(result.folders_not_walked)}};
    counts.insert(counts.end(), added.begin(), added.end());
    print_counts(counts, result.interrupted);
    return;
  }
  std::string text = "\nDone!\n";
  if (result.table_written) text += "Table file written: " + std::string(table_file_name) + "\n";
  text += "Total file proccessed: " + std::to_string(result.handed_over) + "\n";
  // With the files it is counted of, so that it reads with "Total file proccessed" above it,
  // which counts only those handed over.
  if (result.not_copied > 0)
    text += "Files not copied: " + std::to_string(result.not_copied) + " (of " +
            std::to_string(result.handed_over + result.passed_over) + " taken up)\n";
  if (result.folders_not_walked > 0)
    text += "Folders not walked: " + std::to_string(result.folders_not_walked) + "\n";
  if (result.interrupted) text += "Interrupted\n";
  fs::write_stdout(text);
  if (!added.empty()) print_counts(added, false);
}

std::vector<Count> update_counts(const UpdateCounts& counts) {
  return {{"Copied", "copied", counts.copied},
          {"Moved", "moved", counts.moved},
          {"Kept", "kept", counts.kept},
          {"Removed", "removed", counts.removed},
          {"Bytes copied", "bytes_copied", counts.bytes}};
}

void print_update_counts(const UpdateCounts& counts) {
  print_counts(update_counts(counts), false);
}

bool stdout_written(std::string& reason) {
  const fs::Status status = fs::flush_stdout();
  reason = status.reason;
  return status.ok();
}

// The message goes out as given, so a caller escapes the paths in it with printable() first.
void report_error(const std::string& message) {
  fs::write_stderr("Error: " + message + "\n");
}

std::string copy_failure_reason(const fs::Status& status, const CopyEnds& ends) {
  switch (status.side) {
    case fs::CopySide::source:
      return std::string(ends.read) + " cannot be read: " + status.reason;
    case fs::CopySide::copy:
      return std::string(ends.written) + " cannot be written: " + status.reason;
    case fs::CopySide::neither:
      break;
  }
  return status.reason;
}

void report_wrong_command_line(const char* program, const std::string& what) {
  fs::write_stderr(std::string(program) + ": " + what + "\nTry '" + program + " --help'.\n");
}

void report_warning(const std::string& message) {
  fs::write_stderr("Warning: " + message + "\n");
}

void report_cycle(const char* relative_path) {
  report_warning(printable(relative_path) + " leads back to a folder above it; not entered again");
}

// With 3 matching files below a folder it reports an error and returns 3, which the run adds to
// its files not copied. With 0 it only warns, so the exit status is not affected.
int report_unrecordable(const char* relative_path, int matching_below) {
  const std::string what =
      "cannot record " + printable(relative_path) + ": its name holds a backslash, tab, CR or LF";
  if (matching_below < 0) {
    report_error(what);
    return 1;
  }
  if (matching_below == 0) {
    report_warning(what + "; no file below it matches");
    return 0;
  }
  report_error(what + "; " + std::to_string(matching_below) +
               (matching_below == 1 ? " matching file" : " matching files") +
               " below it not copied");
  return matching_below;
}

void report_unlisted(const char* relative_path, const std::string& reason) {
  report_error("cannot list folder " + printable(relative_path) + ": " + reason +
               "; nothing below it is gathered");
}

void report_numbers_run_out(int last_number) {
  report_error("the file numbers have run out at " + std::to_string(last_number) +
               ": no further file is taken");
}

Refusal refuse_mask(const char* mask) {
  if (fs::mask_has_folder_part(mask))
    return {Refusal::Kind::arguments, "the mask holds a folder part: " + printable(mask)};
  return {};
}

Refusal refuse_input(const char* input_dir, fs::Folder& input) {
  const std::string path = fs::host_path(input_dir);
  fs::Result<fs::Folder> opened = fs::Folder::open(path.c_str());
  fs::Status status = opened.status();
  if (opened.ok()) input = std::move(*opened);
  if (status.ok()) status = input.check_listable();
  if (status.ok()) return {};
  return {Refusal::Kind::input,
          "cannot enter input directory " + printable(path.c_str()) + ": " + status.reason};
}

namespace {

// The length of the valid UTF-8 character that begins `text` (`left` bytes there), or 0 where it
// begins none: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t character_length(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  // The length a lead byte gives, and the bounds of the second byte that keep out the overlong
  // forms, the surrogates and what lies above U+10FFFF.
  struct Form {
    unsigned char first, last, length, low, high;
  };
  static const Form forms[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                               {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
                               {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                               {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
  for (const Form& form : forms) {
    if (lead < form.first || lead > form.last) continue;
    if (left < form.length || text[1] < form.low || text[1] > form.high) return 0;
    for (std::size_t i = 2; i < form.length; ++i)
      if ((text[i] & 0xC0) != 0x80) return 0;
    return form.length;
  }
  return 0;
}

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// The code point of the valid UTF-8 character of `length` bytes at `text`.
char32_t code_point(const unsigned char* text, std::size_t length) {
  if (length == 1) return text[0];
  char32_t point = text[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (text[i] & 0x3F);
  return point;
}

// The characters that print as nothing, yet make a name another (a byte order mark before it, a
// soft hyphen, a zero-width space, a mark that turns the text's direction) or break a line.
bool is_invisible(char32_t point) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
      {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}};
  for (const auto& [first, last] : ranges)
    if (point >= first && point <= last) return true;
  return false;
}

// The spaces: at either end of a name in a message, one reads as part of the words around it.
bool is_space(char32_t point) {
  return point == 0x20 || point == 0xA0 || point == 0x1680 ||
         (point >= 0x2000 && point <= 0x200A) || point == 0x202F || point == 0x205F ||
         point == 0x3000;
}

// What `text` holds that keeps it from standing as it is on a terminal (a control character,
// an invalid byte) and, for `invisible`, in a message (a character that prints as nothing).
// `spaced`: it begins or ends with a space.
struct Reading {
  bool as_is = true;
  bool spaced = false;
};
Reading read_text(const std::string& text, bool invisible) {
  Reading reading;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (is_control(bytes[i])) return {false, false};
    const std::size_t length = bytes[i] < 0x80 ? 1 : character_length(bytes + i, text.size() - i);
    if (length == 0 || (bytes[i] == 0xC2 && bytes[i + 1] < 0xA0)) return {false, false};  // C1
    const char32_t point = code_point(bytes + i, length);
    if (invisible && is_invisible(point)) return {false, false};
    if (is_space(point) && (i == 0 || i + length == text.size())) reading.spaced = true;
    i += length;
  }
  return reading;
}

// True where `text` stands as it is: no control character, no invalid byte, no character that
// prints as nothing.
bool stands_as_is(const std::string& text) {
  return read_text(text, true).as_is;
}

// `invisible`: the characters that print as nothing are escaped too (\uHHHH).
std::string shell_quoted(const std::string& text, bool invisible = true) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown = "$'";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    const std::size_t length = byte < 0x80 ? 1 : character_length(bytes + i, text.size() - i);
    if (invisible && length > 1 && is_invisible(code_point(bytes + i, length))) {
      const char32_t point = code_point(bytes + i, length);
      shown += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) shown += digits[(point >> shift) & 0xF];
    } else if (byte == '\\' || byte == '\'') {
      shown += '\\';
      shown += static_cast<char>(byte);
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (is_control(byte) || length == 0) {
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 0xF];
    } else if (byte == 0xC2 && bytes[i + 1] < 0xA0) {
      shown += "\\u00";
      shown += digits[bytes[i + 1] >> 4];
      shown += digits[bytes[i + 1] & 0xF];
    } else {
      shown.append(text, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return shown + "'";
}

// A name on a terminal, where it ends its line: escaped where it could drive the terminal or is
// not text, as it is else (its spaces and the characters that print as nothing too).
std::string shown_on_terminal(const std::string& text) {
  if (read_text(text, false).as_is && text.rfind("$'", 0) != 0) return text;
  return shell_quoted(text, false);
}

}  // namespace

std::string printable(const char* path) {
  std::string text = path;
  const Reading reading = read_text(text, true);
  if (!reading.as_is || text.rfind("$'", 0) == 0) return shell_quoted(text);
  // A space at an end, quoted, is seen where it would be taken for the message's own.
  if (reading.spaced) return quoted(path);
  return text;
}

std::string escaped(const std::string& text) {
  if (stands_as_is(text)) return text;
  const std::string shown = shell_quoted(text);
  return shown.substr(2, shown.size() - 3);  // without $' and '
}

std::string quoted(const char* text) {
  const std::string word = text;
  if (stands_as_is(word) && word.find('\'') == std::string::npos) return "'" + word + "'";
  return shell_quoted(word);
}

// If byte 200 continues a character begun at 199, the cut moves back to 199 and the result has 202
// bytes, dots included.
std::string shortened(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  // Cut at a character's start, so that a name in UTF-8 is not broken inside one.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace driver
