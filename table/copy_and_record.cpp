#include "table/copy_and_record.h"

#include <cstring>

namespace table {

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
  if (context.events.on_announce) context.events.on_announce(relative_path, context.events.user);
  const std::int32_t number = ++file_number;
  const std::string new_name = std::to_string(number) + "." + file_extension(relative_path);
  std::string destination = std::string(context.output_dir) + "\\" + new_name;
  const std::size_t line = context.table->add_line(std::string(relative_path) + "\t" + new_name);
  context.pool->submit({line, relative_path, std::move(destination)});
  settle_copies(context);
}

void settle_copies(WalkContext& context) {
  for (const copy::CopyOutcome& failed : context.pool->take_failures()) {
    context.table->drop_line(failed.job.line);
    ++context.failures;
    if (context.events.on_failure)
      context.events.on_failure(
          {failed.job.source.c_str(), failed.job.destination.c_str(), failed.status},
          context.events.user);
  }
}

int cancel_copies(WalkContext& context) {
  const std::vector<copy::CopyJob> cancelled = context.pool->cancel_waiting();
  for (const copy::CopyJob& job : cancelled) context.table->drop_line(job.line);
  return static_cast<int>(cancelled.size());
}

}  // namespace table
