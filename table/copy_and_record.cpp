#include "table/copy_and_record.h"

#include <cstring>
#include <limits>

namespace table {

std::int32_t file_number = 0;

bool numbers_run_out() {
  return file_number == std::numeric_limits<std::int32_t>::max();
}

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
  if (numbers_run_out()) return;  // the walk's stop keeps it from coming here
  if (context.events.on_announce) context.events.on_announce(relative_path, context.events.user);
  const std::int32_t number = ++file_number;
  std::string new_name = std::to_string(number) + "." + file_extension(relative_path);
  const std::size_t line = context.table->add_line(std::string(relative_path) + "\t" + new_name);
  context.pool->submit({line, fs::host_path(relative_path), std::move(new_name)});
  settle_copies(context);
}

void settle_copies(WalkContext& context) {
  for (const copy::CopyOutcome& failed : context.pool->take_failures()) {
    context.table->drop_line(failed.job.line);
    ++context.failures;
    if (context.events.on_failure) {
      // The line begins with the relative path, up to its tab.
      const std::string line = context.table->line(failed.job.line);
      const std::string relative_path = line.substr(0, line.find('\t'));
      context.events.on_failure(
          {relative_path.c_str(), context.output_dir->display(failed.job.name), failed.status},
          context.events.user);
    }
  }
}

int finish_copies(WalkContext& context) {
  const std::vector<copy::CopyJob> taken_back = context.pool->finish();
  for (const copy::CopyJob& job : taken_back) context.table->drop_line(job.line);
  settle_copies(context);
  return static_cast<int>(taken_back.size());
}

}  // namespace table
