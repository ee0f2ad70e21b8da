#include "table/copy_and_record.h"

#include <cstdio>
#include <cstring>

std::int32_t file_number = 0;

std::string file_extension(const char* path) {
  // Only the last component counts: a dot in a folder name is not an extension.
  for (const char* end = path + std::strlen(path); end != path; --end) {
    const char c = end[-1];
    if (c == '.') return end;
    if (c == '\\' || c == '/') break;
  }
  return {};
}

void copy_and_record(const char* relative_path, void* user_data) {
  auto& context = *static_cast<WalkContext*>(user_data);
  std::printf("Processing: %s\n", relative_path);
  const std::int32_t number = ++file_number;
  const std::string new_name = std::to_string(number) + "." + file_extension(relative_path);
  const std::string destination = std::string(context.output_dir) + "\\" + new_name;
  const fs::Status copied = fs::copy_file(relative_path, destination.c_str());
  if (!copied.ok) {
    ++context.failures;
    if (context.on_failure)
      context.on_failure({relative_path, destination.c_str(), copied.reason.c_str()}, context.user);
    return;
  }
  context.table->add_line(std::string(relative_path) + "\t" + new_name);
}
