#include "driver/report.h"

#include "fs/fs.h"

namespace driver {

void print_usage() {
  fs::write_stdout(
      "usage: <Corvanex.exe> <FileMask> <input dir> <output dir> "
      "[table_file_name=filetable.txt]\n"
      "Example: >Corvanex.exe *.jpg input output\n");
}

void print_name_line(const char* label, const char* relative_path) {
  // On a terminal a name is shown escaped, so that it cannot send the terminal commands; in a
  // file or pipe its bytes stay exactly as they are.
  static const bool terminal = fs::stdout_is_terminal();
  fs::write_stdout(label + (terminal ? printable(relative_path) : relative_path) + "\n");
}

void print_processing(const char* relative_path) {
  print_name_line("Processing: ", relative_path);
}

void print_table_bytes(const char* data, std::size_t size) {
  fs::write_stdout_bytes(data, size);
}

void print_summary(const char* table_file_name, const Summary& result) {
  std::string text = "\nDone!\n";
  if (result.table_written) text += "Table file written: " + std::string(table_file_name) + "\n";
  text += "Total file proccessed: " + std::to_string(result.handed_over) + "\n";
  if (result.not_copied > 0)
    text += "Files not copied: " + std::to_string(result.not_copied) + "\n";
  if (result.folders_not_walked > 0)
    text += "Folders not walked: " + std::to_string(result.folders_not_walked) + "\n";
  if (result.interrupted) text += "Interrupted\n";
  fs::write_stdout(text);
}

bool stdout_written(std::string& reason) {
  const fs::Status status = fs::flush_stdout();
  reason = status.reason;
  return status.ok();
}

void report_error(const std::string& message) {
  fs::write_stderr("Error: " + message + "\n");
}

void report_warning(const std::string& message) {
  fs::write_stderr("Warning: " + message + "\n");
}

std::string printable(const char* path) {
  std::string text;
  for (const char* c = path; *c; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += *c;
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\n') {
      text += "\\n";
    } else {
      static const char digits[] = "0123456789abcdef";
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 0xF];
    }
  }
  return text;
}

std::string shortened(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  // Cut at a character's start, so that a name in UTF-8 is not broken inside one.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace driver
