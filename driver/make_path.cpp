#include "driver/make_path.h"

namespace driver {

fs::Status create_directory_as_typed(const char* path) {
  return fs::create_directory(fs::host_path(path).c_str());
}

bool make_path(const char* path, DirectoryRequest request, std::vector<std::string>* created) {
  const auto made = [&](const char* text) {
    const bool ok = request(text).ok();
    if (ok && created != nullptr) created->emplace_back(text);
    return ok;
  };
  std::string buffer(path);
  for (char& c : buffer) {
    if (c != '\\' && c != '/') continue;
    c = '\0';
    made(buffer.c_str());
    c = '\\';
  }
  return made(path);
}

}  // namespace driver
