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

void print_update_counts(const UpdateCounts& counts) {
  fs::write_stdout(
      "Copied: " + std::to_string(counts.copied) + "\nMoved: " + std::to_string(counts.moved) +
      "\nKept: " + std::to_string(counts.kept) + "\nRemoved: " + std::to_string(counts.removed) +
      "\nBytes copied: " + std::to_string(counts.bytes) + "\n");
}

bool stdout_written(std::string& reason) {
  const fs::Status status = fs::flush_stdout();
  reason = status.reason;
  return status.ok();
}

void report_error(const std::string& message) {
  fs::write_stderr("Error: " + message + "\n");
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

std::string refuse_mask(const char* mask) {
  if (fs::mask_has_folder_part(mask)) return "the mask holds a folder part: " + printable(mask);
  return {};
}

std::string refuse_input(const char* input_dir, fs::Folder& input) {
  const std::string path = fs::host_path(input_dir);
  fs::Status status = fs::Folder::open(path.c_str(), input);
  if (status.ok()) status = input.check_listable();
  if (status.ok()) return {};
  return "cannot enter input directory " + printable(path.c_str()) + ": " + status.reason;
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
