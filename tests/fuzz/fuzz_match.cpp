// The mask matcher against a plain recursive reading of the rule, and the order of names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/fs.h"

namespace {

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The rule read literally: memoised over (mask position, name position).
bool reference(const std::string& mask, std::size_t m, const std::string& name, std::size_t n,
               signed char* memo) {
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

bool reference_match(const std::string& mask, const std::string& name) {
  std::string memo(((mask.size() + 1) * (name.size() + 1)), static_cast<char>(-1));
  auto* table = reinterpret_cast<signed char*>(memo.data());
  if (reference(mask, 0, name, 0, table)) return true;
  const bool dot_star = mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0;
  if (!dot_star || name.find('.') != std::string::npos) return false;
  const std::string shorter = mask.substr(0, mask.size() - 2);
  std::string memo2(((shorter.size() + 1) * (name.size() + 1)), static_cast<char>(-1));
  return reference(shorter, 0, name, 0, reinterpret_cast<signed char*>(memo2.data()));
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
  // A strict order: irreflexive, asymmetric, and equal names only where the bytes are equal.
  if (fs::name_before(name, name)) std::abort();
  const bool less = fs::name_before(mask, name), more = fs::name_before(name, mask);
  if (less && more) std::abort();
  if (!less && !more && mask != name) std::abort();
  return 0;
}
