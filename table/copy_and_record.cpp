#include "table/copy_and_record.h"

#include <cstring>
#include <limits>

#include "copy/copy_pool.h"
#include "table/table_line.h"

namespace table {

std::int32_t file_number = 0;

void CopyEvents::on_announce(const char*) {}
void CopyEvents::on_failure(const CopyFailure&) {}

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
  if (context.events) context.events->on_announce(relative_path);
  const std::int32_t number = ++file_number;
  std::string new_name = new_file_name(number, file_extension(relative_path));
  const std::size_t line = context.table->add_line(table_line(relative_path, new_name));
  // The file is read from the folder the walk listed it in, by its own name there.
  const char* last = std::strrchr(relative_path, '\\');
  std::string name = last != nullptr ? last + 1 : relative_path;
  copy::CopyJob job{line, context.source_folder, std::move(name), std::move(new_name), nullptr};
  if (context.reuses != nullptr) job.reuse = context.reuses->reuse(relative_path, job.new_name);
  context.pool->submit(std::move(job));
  settle_copies(context);
}

void settle_copies(WalkContext& context) {
  for (const copy::CopyOutcome& failed : context.pool->take_failures()) {
    context.table->drop_line(failed.job.line);
    ++context.failures;
    if (!context.events) continue;
    const std::string line = context.table->line(failed.job.line);
    std::string_view relative_path, new_name;
    if (!split_line(line, relative_path, new_name)) relative_path = line;
    const std::string path(relative_path);
    const std::string destination = context.output_dir->display(failed.job.new_name);
    context.events->on_failure({path, destination, failed.status});
  }
}

int finish_copies(WalkContext& context) {
  const std::vector<copy::CopyJob> taken_back = context.pool->finish();
  for (const copy::CopyJob& job : taken_back) context.table->drop_line(job.line);
  settle_copies(context);
  return static_cast<int>(taken_back.size());
}

}  // namespace table
