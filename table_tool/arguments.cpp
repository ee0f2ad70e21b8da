#include "table_tool/arguments.h"

#include <algorithm>
#include <cstring>

#include "driver/report.h"

namespace table_tool {
namespace {

struct Command {
  const char* name;
  std::vector<const char*> operands;  // their names, as the usage gives them
  std::vector<const char*> options;   // the options it takes besides --help and --version
};

const std::vector<Command>& commands() {
  static const std::vector<Command> known = {
      {"verify",
       {"<table file>", "<input dir>", "<output dir>"},
       {"--ignore-extra", "--json", "--null"}},
      {"restore", {"<table file>", "<output dir>", "<tree dir>"}, {"--changed"}},
      {"plan", {"<FileMask>", "<input dir>"}, {"--json", "--null"}},
      {"update",
       {"<table file>", "<FileMask>", "<input dir>", "<output dir>"},
       {"--plan", "--drop-unmatched", "--json", "--null"}},
  };
  return known;
}

bool takes_option(const char* option) {
  return std::any_of(commands().begin(), commands().end(), [option](const Command& command) {
    return std::any_of(command.options.begin(), command.options.end(),
                       [option](const char* own) { return std::strcmp(own, option) == 0; });
  });
}

// An argument as a message quotes it: control characters escaped, as names are.
std::string quoted(const char* argument) {
  return driver::quoted(argument);
}

// What is wrong with the output forms asked for, or empty.
std::string wrong_form(const CommandLine& line, const char* command) {
  if (line.has("--json") && line.has("--null"))
    return std::string(command) + ": --json and --null exclude each other";
  return {};
}

// -0 is --null, as find -print0 and xargs -0 spell it.
char* spelled(char* argument) {
  return std::strcmp(argument, "-0") == 0 ? const_cast<char*>("--null") : argument;
}

CommandLine wrong(std::string what) {
  CommandLine line;
  line.wrong = std::move(what);
  return line;
}

}  // namespace

bool CommandLine::has(const char* option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

CommandLine read_command_line(int argc, char** argv) {
  CommandLine line;
  std::vector<char*> words;
  // The first of --help, --version and an unknown option is the one that counts, as the common
  // tools take them in order.
  bool decided = false;
  const auto decide = [&line, &decided](CommandLine::Ask ask, std::string what = {}) {
    if (decided) return;
    decided = true;
    line.ask = ask;
    line.wrong = std::move(what);
  };
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    char* argument = spelled(argv[i]);
    // "-" alone is an operand (standard input as the table); so is all after "--".
    if (options_ended || argument[0] != '-' || argument[1] == '\0') {
      words.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      options_ended = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      decide(CommandLine::Ask::help);
    } else if (std::strcmp(argument, "--version") == 0) {
      decide(CommandLine::Ask::version);
    } else if (!takes_option(argument)) {
      decide(CommandLine::Ask::wrong, "unknown option " + quoted(argument));
    } else if (!line.has(argument)) {
      line.options.emplace_back(argument);
    }
  }
  if (decided) return line;
  if (words.empty()) return wrong("missing command");
  const auto command = std::find_if(
      commands().begin(), commands().end(),
      [&words](const Command& known) { return std::strcmp(known.name, words[0]) == 0; });
  if (command == commands().end()) return wrong("unknown command " + quoted(words[0]));
  for (const std::string& option : line.options)
    if (std::none_of(command->options.begin(), command->options.end(),
                     [&option](const char* own) { return option == own; }))
      return wrong(std::string(command->name) + " takes no option " + quoted(option.c_str()));
  const std::string form = wrong_form(line, command->name);
  if (!form.empty()) return wrong(form);
  const std::size_t given = words.size() - 1;
  if (given < command->operands.size())
    return wrong(std::string(command->name) + ": missing " + command->operands[given]);
  if (given > command->operands.size())
    return wrong(std::string(command->name) + ": extra operand " +
                 quoted(words[command->operands.size() + 1]));
  line.ask = CommandLine::Ask::run;
  line.words.push_back(argv[0]);
  line.words.insert(line.words.end(), words.begin(), words.end());
  return line;
}

}  // namespace table_tool
