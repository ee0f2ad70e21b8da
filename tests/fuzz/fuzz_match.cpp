// The mask matcher against a plain recursive reading of the rule, and the order of names against
// a plain reading of its own rule: both over characters decoded here, folded with the upcase
// table (itself checked against Windows by fs/unicode/make_upcase_table.py --compare).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "fs/unicode/upcase.h"

namespace {

// Well-formed UTF-8 decoded the long way; a byte that is no part of it as 0x110000 + byte.
std::vector<char32_t> characters(const std::string& text, bool& utf8) {
  std::vector<char32_t> out;
  utf8 = true;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC0 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF8 ? 4
                                       : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    bool good = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; good && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    good = good && point >= lowest[length] && point <= 0x10FFFF &&
           !(point >= 0xD800 && point <= 0xDFFF);
    if (!good) {
      utf8 = false;
      out.push_back(0x110000 + lead);
      ++i;
    } else {
      out.push_back(point);
      i += length;
    }
  }
  return out;
}

char32_t fold(char32_t c) {
  return c <= 0xFFFF ? fs::unicode::upcase(static_cast<char16_t>(c)) : c;
}

// The rule read literally: memoised over (mask position, name position).
bool reference(const std::vector<char32_t>& mask, std::size_t m, const std::vector<char32_t>& name,
               std::size_t n, signed char* memo) {
  signed char& known = memo[m * (name.size() + 1) + n];
  if (known >= 0) return known;
  bool result;
  if (m == mask.size())
    result = n == name.size();
  else if (mask[m] == '*')
    result = reference(mask, m + 1, name, n, memo) ||
             (n < name.size() && reference(mask, m, name, n + 1, memo));
  else
    result = n < name.size() && (mask[m] == '?' || fold(mask[m]) == fold(name[n])) &&
             reference(mask, m + 1, name, n + 1, memo);
  known = result;
  return result;
}

bool matches(const std::vector<char32_t>& mask, const std::vector<char32_t>& name) {
  std::string memo((mask.size() + 1) * (name.size() + 1), static_cast<char>(-1));
  return reference(mask, 0, name, 0, reinterpret_cast<signed char*>(memo.data()));
}

bool reference_match(const std::string& mask_text, const std::string& name_text) {
  bool utf8;
  const std::vector<char32_t> mask = characters(mask_text, utf8);
  const std::vector<char32_t> name = characters(name_text, utf8);
  if (matches(mask, name)) return true;
  const bool dot_star = mask.size() >= 2 && mask[mask.size() - 2] == '.' && mask.back() == '*';
  if (!dot_star || std::find(name.begin(), name.end(), '.') != name.end()) return false;
  return matches(std::vector<char32_t>(mask.begin(), mask.end() - 2), name);
}

// The order read literally: UTF-16 code units folded, then the units; not UTF-8 after UTF-8,
// by bytes with ASCII letters folded, then by bytes.
std::u16string units(const std::vector<char32_t>& points, bool folded) {
  std::u16string out;
  for (char32_t point : points) {
    if (point > 0xFFFF) {
      out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      const auto unit = static_cast<char16_t>(point);
      out += folded ? fs::unicode::upcase(unit) : unit;
    }
  }
  return out;
}

bool reference_before(const std::string& a, const std::string& b) {
  bool a_utf8, b_utf8;
  const std::vector<char32_t> pa = characters(a, a_utf8), pb = characters(b, b_utf8);
  if (a_utf8 != b_utf8) return a_utf8;
  if (a_utf8) {
    const std::u16string fa = units(pa, true), fb = units(pb, true);
    if (fa != fb) return fa < fb;
    return units(pa, false) < units(pb, false);
  }
  std::string ua = a, ub = b;
  for (char& c : ua) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (char& c : ub) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (ua != ub) return ua < ub;
  return a < b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 512) return 0;
  // The first byte splits the rest into mask and name; neither holds a NUL.
  const std::size_t split = 1 + data[0] % size;
  std::string mask(reinterpret_cast<const char*>(data) + 1, split - 1);
  std::string name(reinterpret_cast<const char*>(data) + split, size - split);
  mask.erase(std::remove(mask.begin(), mask.end(), '\0'), mask.end());
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());

  if (fs::wildcard_match(mask.c_str(), name.c_str()) != reference_match(mask, name)) std::abort();
  if (!fs::wildcard_match("*", name.c_str())) std::abort();
  if (!name.empty() && !fs::wildcard_match("*.*", name.c_str())) std::abort();
  if (name.find_first_of("*?") == std::string::npos &&
      !fs::wildcard_match(name.c_str(), name.c_str()))
    std::abort();
  // The same order as the rule read literally, and a strict total order: irreflexive,
  // asymmetric, and equal names only where the bytes are equal.
  if (fs::name_before(mask, name) != reference_before(mask, name)) std::abort();
  if (fs::name_before(name, name)) std::abort();
  const bool less = fs::name_before(mask, name), more = fs::name_before(name, mask);
  if (less && more) std::abort();
  if (!less && !more && mask != name) std::abort();
  return 0;
}
