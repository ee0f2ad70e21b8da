// Name matching and ordering shared by every platform's search, so that one tree yields the same
// files in the same order everywhere: as NTFS compares names, each UTF-16 code unit folded with
// the upcase table, then the code units in order.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "fs/unicode/upcase.h"

namespace fs {
namespace {

// A byte that is not part of well-formed UTF-8 stands for itself, above every code point.
constexpr char32_t stray_byte = 0x110000;

// Decodes one character of well-formed UTF-8 at `at` (no overlong forms, no surrogates, nothing
// past U+10FFFF); returns its length, or 0 where the bytes there are not one.
std::size_t decode(const unsigned char* at, const unsigned char* end, char32_t& point) {
  const unsigned char lead = at[0];
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length;
  char32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - at) < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    point = (point << 6) | (at[i] & 0x3F);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool is_ascii(const char* text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  return true;
}

bool is_utf8(const std::string& text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  char32_t point;
  for (std::size_t length; at != end; at += length)
    if ((length = decode(at, end, point)) == 0) return false;
  return true;
}

char32_t fold(char32_t point) {
  return point <= 0xFFFF ? unicode::upcase(static_cast<char16_t>(point)) : point;
}

// The characters of a text, folded: code points where the bytes are UTF-8, stray bytes apart.
// `characters` has room for one a byte; returns how many there are.
std::size_t folded_characters(const char* text, const char* end, char32_t* characters) {
  std::size_t count = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  while (at != stop) {
    char32_t point;
    const std::size_t length = decode(at, stop, point);
    characters[count++] = length == 0 ? stray_byte + *at : fold(point);
    at += length == 0 ? 1 : length;
  }
  return count;
}

// Room for the characters of a text: on the stack for any name, on the heap for a long mask.
// (Nothing kept per thread: glibc may fail to register a thread's object with a destructor
// when memory runs out, and then it ends the process.)
class CharacterRoom {
 public:
  explicit CharacterRoom(std::size_t bytes) {
    if (bytes > on_stack) heap_.resize(bytes);
  }
  char32_t* data() { return heap_.empty() ? stack_ : heap_.data(); }

 private:
  static constexpr std::size_t on_stack = 512;
  char32_t stack_[on_stack];
  std::vector<char32_t> heap_;
};

// Glob with one backtrack point: linear in practice, O(mask * name) at worst. `same` tells
// whether a mask's unit takes a name's.
template <typename Unit, typename Same>
bool glob(const Unit* mask, const Unit* mask_end, const Unit* name, const Unit* name_end,
          Same same) {
  const Unit* star = nullptr;
  const Unit* resume = nullptr;
  while (name != name_end) {
    if (mask != mask_end && *mask == '*') {
      star = mask++;
      resume = name;
    } else if (mask != mask_end && (*mask == '?' || same(*mask, *name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (mask != mask_end && *mask == '*') ++mask;
  return mask == mask_end;
}

// "x.*" also takes "x": the dot and extension are optional, as "*.*" takes every name.
template <typename Unit, typename Same>
bool matches(const Unit* mask, std::size_t mask_length, const Unit* name, std::size_t length,
             Same same) {
  if (glob(mask, mask + mask_length, name, name + length, same)) return true;
  const bool final_dot_star =
      mask_length >= 2 && mask[mask_length - 2] == '.' && mask[mask_length - 1] == '*';
  if (!final_dot_star) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (name[i] == '.') return false;
  return glob(mask, mask + mask_length - 2, name, name + length, same);
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// A UTF-16 code unit as one to three bytes that sort as the units do.
void append_unit(std::string& key, char16_t unit) {
  if (unit < 0x80) {
    key += static_cast<char>(unit);
  } else if (unit < 0x800) {
    key += static_cast<char>(0xC0 | (unit >> 6));
    key += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    key += static_cast<char>(0xE0 | (unit >> 12));
    key += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    key += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

}  // namespace

bool wildcard_match(const char* mask, const char* name) {
  const std::size_t mask_length = std::strlen(mask);
  const std::size_t length = std::strlen(name);
  if (is_ascii(mask) && is_ascii(name))
    // ASCII letters fold alike in every table: compared in place, nothing copied.
    return matches(mask, mask_length, name, length,
                   [](char a, char b) { return ascii_upper(a) == ascii_upper(b); });
  CharacterRoom mask_room(mask_length), name_room(length);
  const std::size_t mask_count = folded_characters(mask, mask + mask_length, mask_room.data());
  const std::size_t name_count = folded_characters(name, name + length, name_room.data());
  return matches(mask_room.data(), mask_count, name_room.data(), name_count,
                 [](char32_t a, char32_t b) { return a == b; });
}

namespace {

// The key that orders names as name_before does, before their bytes break ties.
std::string sort_key(const std::string& name) {
  std::string key;
  key.reserve(name.size());
  if (!is_utf8(name)) {
    // After every name of UTF-8, in the order of their bytes with ASCII letters folded.
    key += '\xFF';
    for (char c : name) key += ascii_upper(c);
    return key;
  }
  const auto* at = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = at + name.size();
  for (char32_t point = 0; at != end;) {
    at += decode(at, end, point);
    if (point <= 0xFFFF) {
      append_unit(key, unicode::upcase(static_cast<char16_t>(point)));
    } else {
      // A surrogate pair, which folds to itself.
      point -= 0x10000;
      append_unit(key, static_cast<char16_t>(0xD800 + (point >> 10)));
      append_unit(key, static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
  }
  return key;
}

// The order of name_before for names of ASCII alone, where folding is ASCII's: no keys to make.
bool ascii_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char x = ascii_upper(a[i]), y = ascii_upper(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

std::string folded_name(const std::string& name) {
  return sort_key(name);
}

bool name_before(const std::string& name, const std::string& other) {
  const std::string key = sort_key(name);
  const std::string other_key = sort_key(other);
  if (key != other_key) return key < other_key;
  return name < other;
}

void Listing::add(const std::string& name, Entry entry) {
  entry.name_at = static_cast<std::uint32_t>(names_.size());
  entry.name_size = static_cast<std::uint32_t>(name.size());
  names_.append(name.c_str(), name.size() + 1);
  entries.push_back(entry);
}

void Listing::finish() {
  if (status.ok()) {
    sort();
  } else {
    entries.clear();
  }
}

void Listing::sort() {
  const auto name_of = [this](const Entry& entry) {
    return std::string_view(names_.data() + entry.name_at, entry.name_size);
  };
  bool ascii = true;
  for (const Entry& entry : entries) ascii = ascii && is_ascii(name(entry));
  if (ascii) {
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return ascii_before(name_of(a), name_of(b)); });
    return;
  }
  // Each key once, then the order of the keys (and of the names where keys are equal).
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const Entry& entry : entries) keys.emplace_back(sort_key(std::string(name_of(entry))));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] != keys[b] ? keys[a] < keys[b] : name_of(entries[a]) < name_of(entries[b]);
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t index : order) sorted.push_back(entries[index]);
  entries = std::move(sorted);
}

}  // namespace fs
