#include "driver/make_path.h"

#include <string>

namespace driver {

bool make_path(const char* path, DirectoryRequest request) {
  std::string buffer(path);
  for (char& c : buffer) {
    if (c != '\\' && c != '/') continue;
    c = '\0';
    request(buffer.c_str());
    c = '\\';
  }
  return request(path).ok();
}

}  // namespace driver
