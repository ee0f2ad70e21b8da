#include "driver/make_path.h"

namespace driver {

fs::Status create_directory_as_typed(const char* path) {
  return fs::create_directory(fs::host_path(path).c_str());
}

bool make_path(const char* path, DirectoryRequest request, PathRequests* record) {
  const auto made = [&](const char* text) {
    fs::Status status = request(text);
    const bool ok = status.ok();
    if (record == nullptr) return ok;
    if (ok) {
      record->created.emplace_back(text);
    } else if (status.kind != fs::ErrorKind::exists && record->refused.empty()) {
      record->refused = text;
      record->why = std::move(status);
    }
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
