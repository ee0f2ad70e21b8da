// Name matching and ordering shared by every platform's search, so that one tree yields the same
// files in the same order everywhere.
#include <cstring>
#include <string>

#include "fs/fs.h"

namespace fs {
namespace {

unsigned char fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Glob with one backtrack point: linear in practice, O(mask * name) at worst.
bool glob(const char* mask, const char* mask_end, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (mask != mask_end && *mask == '*') {
      star = mask++;
      resume = name;
    } else if (mask != mask_end && (*mask == '?' || fold(static_cast<unsigned char>(*mask)) ==
                                                        fold(static_cast<unsigned char>(*name)))) {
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

}  // namespace

bool wildcard_match(const char* mask, const char* name) {
  const std::size_t length = std::strlen(mask);
  if (glob(mask, mask + length, name)) return true;
  // "x.*" also takes "x": the dot and extension are optional, as "*.*" takes every name.
  const bool final_dot_star = length >= 2 && mask[length - 2] == '.' && mask[length - 1] == '*';
  return final_dot_star && std::strchr(name, '.') == nullptr && glob(mask, mask + length - 2, name);
}

bool name_before(const std::string& name, const std::string& other) {
  const std::size_t common = name.size() < other.size() ? name.size() : other.size();
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char a = fold(static_cast<unsigned char>(name[i]));
    const unsigned char b = fold(static_cast<unsigned char>(other[i]));
    if (a != b) return a < b;
  }
  if (name.size() != other.size()) return name.size() < other.size();
  return std::memcmp(name.data(), other.data(), common) < 0;
}

}  // namespace fs
