// file_extension: what follows the last dot of the last component, never a separator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "table/copy_and_record.h"

// Checks the extension against one cut out separately with std::string searches; any difference
// aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  // A NUL would end c_str() early, while the expected value comes from the whole string.
  path.erase(std::remove(path.begin(), path.end(), '\0'), path.end());
  const std::string extension = table::file_extension(path.c_str());
  if (extension.find_first_of("\\/.") != std::string::npos) std::abort();
  const std::size_t component = path.find_last_of("\\/");
  const std::string last = component == std::string::npos ? path : path.substr(component + 1);
  // A folder's dot does not count: "a.b/c" leaves "c", so "" is expected.
  const std::size_t dot = last.rfind('.');
  const std::string expected = dot == std::string::npos ? "" : last.substr(dot + 1);
  if (extension != expected) std::abort();
  return 0;
}
