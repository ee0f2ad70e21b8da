// Why a command does not start: a kind to tell refusals apart by, and the text the user is told
// (on stderr, by its caller); none where it may go on. Every check that may refuse returns one,
// and its caller must look at it.
#pragma once

#include <string>

namespace driver {

struct [[nodiscard]] Refusal {
  enum class Kind {
    none,
    arguments,  // the mask or an operand as given
    start,      // the working directory
    input,      // the input directory
    output,     // the output directory, or a folder on the way to it
    table,      // the table file: it cannot be read, held or written, or a line of it is wrong
    update,     // what an update's own start refused: its journal, the old table's lines
  };
  Kind kind = Kind::none;
  std::string text;

  bool refused() const { return kind != Kind::none; }
};

}  // namespace driver
