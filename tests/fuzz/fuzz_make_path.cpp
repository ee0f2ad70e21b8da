// make_path: one request per separator plus one, shortest first, each the text before a
// separator with earlier separators as backslashes, the last the path as given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/make_path.h"

namespace {

std::vector<std::string> requests;
bool answer;

fs::Status record(const char* path) {
  requests.emplace_back(path);
  return answer ? fs::Status{} : fs::Status::failure(fs::ErrorKind::exists, "exists");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  answer = data[0] & 1;
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
  path.erase(std::remove(path.begin(), path.end(), '\0'), path.end());
  requests.clear();
  // Made or taken, the last request's name is there.
  if (!driver::make_path(path.c_str(), record).ok()) std::abort();
  std::vector<std::size_t> separators;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/') separators.push_back(i);
  if (requests.size() != separators.size() + 1) std::abort();
  if (requests.back() != path) std::abort();
  for (std::size_t k = 0; k < separators.size(); ++k) {
    std::string expected = path.substr(0, separators[k]);
    for (char& c : expected)
      if (c == '/') c = '\\';
    if (requests[k] != expected) std::abort();
  }
  return 0;
}
