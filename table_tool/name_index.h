// Names found by their bytes among many, held flat: one table of slots that each hold the number
// of a name the caller keeps and a part of its hash, so that adding or finding one allocates
// nothing, copies no name and reads another name only where that part matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "table/table_reader.h"

namespace table_tool {

// `NameOf` gives the name of a number: `std::string_view operator()(std::size_t) const`.
// Numbers below 2^32 - 1.
template <typename NameOf>
class NameIndex {
 public:
  // Room for `count` names, made at once (twice as many slots, so that a search stays short);
  // std::bad_alloc where the numbers would not fit.
  NameIndex(std::size_t count, NameOf name_of) : name_of_(std::move(name_of)) {
    if (count >= 0xffffffffu) throw std::bad_alloc();
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, 0);
  }

  // Adds the name of `number`; where the same name was added before, adds nothing and returns
  // the number it was added with, else `empty`.
  std::size_t add(std::size_t number) {
    const std::string_view name = name_of_(number);
    const std::size_t hash = std::hash<std::string_view>{}(name);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      if (slots_[at] == 0) {
        slots_[at] = tag_of(hash) | (number + 1);
        return empty;
      }
      if (same(slots_[at], hash, name)) return number_in(slots_[at]);
    }
  }
  // The number `name` was added with, or `empty`.
  std::size_t find(std::string_view name) const {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      if (slots_[at] == 0) return empty;
      if (same(slots_[at], hash, name)) return number_in(slots_[at]);
    }
  }

  static constexpr std::size_t empty = static_cast<std::size_t>(-1);

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  // The high half of a slot: bits of the hash that its place in the table does not tell.
  static std::uint64_t tag_of(std::size_t hash) {
    return static_cast<std::uint64_t>(hash >> 32 ^ hash) << 32;
  }
  static std::size_t number_in(std::uint64_t slot) {
    return static_cast<std::size_t>(slot & 0xffffffffu) - 1;
  }
  bool same(std::uint64_t slot, std::size_t hash, std::string_view name) const {
    return (slot >> 32) == (tag_of(hash) >> 32) && name_of_(number_in(slot)) == name;
  }
  NameOf name_of_;
  std::vector<std::uint64_t> slots_;  // 0: empty; else the tag and the number + 1
};

// The name of a line of a table: its path or its copy's name, by `name`.
struct NameOfLine {
  const std::vector<table::TableEntry>* entries;
  std::string table::TableEntry::*name;
  std::string_view operator()(std::size_t line) const { return (*entries)[line].*name; }
};
using LineIndex = NameIndex<NameOfLine>;

}  // namespace table_tool
