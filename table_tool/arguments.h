// corvanex-table's command line, read as the common tools read theirs: options anywhere before
// `--`, which ends them; `-h` is `--help`; what is wrong is said by name.
#pragma once

#include <string>
#include <vector>

namespace table_tool {

struct CommandLine {
  enum class Ask { run, help, version, wrong };
  Ask ask = Ask::wrong;
  // Ask::wrong: what is wrong, as the line after "corvanex-table: " says it.
  std::string wrong;
  // Ask::run: the program's name, the command, then its operands: argv as it would be without
  // the options.
  std::vector<char*> words;
  // Ask::run: the command's options that were given (each as spelled, `--json`), once each.
  std::vector<std::string> options;

  [[nodiscard]] bool has(const char* option) const;
};

[[nodiscard]] CommandLine read_command_line(int argc, char** argv);

}  // namespace table_tool
