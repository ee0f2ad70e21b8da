/*
 * Turns a path into one directory request per separator plus one for the whole text, and removes
 * what was created by walking the record backwards.
 */
#include "driver/make_path.h"

namespace driver {

fs::Status create_directory_as_typed(const char* path) {
  return fs::create_directory(fs::host_path(path).c_str());
}

fs::Status make_path(const char* path, DirectoryRequest request, PathRequests* record) {
  fs::Status last;
  const auto made = [&](const char* text) {
    last = request(text);
    if (record == nullptr) return;
    if (last.ok()) {
      record->created.emplace_back(text);
    } else if (last.kind != fs::ErrorKind::exists && record->refused.empty()) {
      record->refused = text;
      record->why = last;
    }
  };
  std::string buffer(path);
  // Each separator briefly becomes a terminator, so "a/b/c" requests "a", "a\\b", then "a/b/c" as
  // given; a refused request does not end the loop.
  for (char& c : buffer) {
    if (c != '\\' && c != '/') continue;
    c = '\0';
    made(buffer.c_str());
    c = '\\';
  }
  made(path);
  if (last.kind == fs::ErrorKind::exists) return {};
  return last;
}

std::size_t remove_made(const PathRequests& made, fs::Status& why) {
  for (std::size_t left = made.created.size(); left > 0; --left) {
    why = fs::remove_directory(fs::host_path(made.created[left - 1].c_str()).c_str());
    if (!why.ok()) return left;
  }
  return 0;
}

}  // namespace driver
