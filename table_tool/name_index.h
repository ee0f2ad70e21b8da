// Names found by their bytes among many, held flat: one table of slots that each hold the number
// of a name the caller keeps, so that adding or finding one allocates nothing and copies no name.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "table/table_reader.h"

namespace table_tool {

// `NameOf` gives the name of a number: `std::string_view operator()(std::size_t) const`.
template <typename NameOf>
class NameIndex {
 public:
  // Room for `count` names, made at once (twice as many slots, so that a search stays short).
  NameIndex(std::size_t count, NameOf name_of) : name_of_(std::move(name_of)) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, empty);
  }

  // Adds the name of `number`; where the same name was added before, adds nothing and returns
  // the number it was added with, else `empty`.
  std::size_t add(std::size_t number) {
    const std::string_view name = name_of_(number);
    for (std::size_t at = slot_of(name);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == empty) {
        slots_[at] = number;
        return empty;
      }
      if (name_of_(slots_[at]) == name) return slots_[at];
    }
  }
  // The number `name` was added with, or `empty`.
  std::size_t find(std::string_view name) const {
    for (std::size_t at = slot_of(name);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == empty || name_of_(slots_[at]) == name) return slots_[at];
    }
  }

  static constexpr std::size_t empty = static_cast<std::size_t>(-1);

 private:
  std::size_t slot_of(std::string_view name) const {
    return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
  }
  NameOf name_of_;
  std::vector<std::size_t> slots_;
};

// The name of a line of a table: its path or its copy's name, by `name`.
struct NameOfLine {
  const std::vector<table::TableEntry>* entries;
  std::string table::TableEntry::*name;
  std::string_view operator()(std::size_t line) const { return (*entries)[line].*name; }
};
using LineIndex = NameIndex<NameOfLine>;

}  // namespace table_tool
