#include "table/copy_and_record.h"

#include <algorithm>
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
    // On a dot, `end` already points just past it: "a\b.tar.gz" gives "gz", and "name." gives an
    // empty extension.
    const char c = end[-1];
    if (c == '.') return end;
    if (c == '\\' || c == '/') break;
  }
  return {};
}

WalkContext::WalkContext(const fs::Folder& output, FileTable& file_table, copy::CopyPool& pool,
                         Listeners listeners)
    : output_dir(output), table(file_table), pool_(pool), listeners_(listeners) {}

void WalkContext::enter_folder(std::shared_ptr<const fs::Folder> folder,
                               std::string_view relative_path) {
  folder_ = std::move(folder);
  name_at_ = relative_path.empty() ? 0 : relative_path.size() + 1;
}

void WalkContext::announce(const char* relative_path) const {
  if (listeners_.events != nullptr) listeners_.events->on_announce(relative_path);
}

void WalkContext::copy(std::size_t line, const char* relative_path, std::string new_name) {
  // The file is read from the folder the walk listed it in, by its own name there.
  const std::string_view path(relative_path);
  copy::CopyJob job;
  job.line = line;
  job.folder = folder_;
  job.relative_path = path;
  job.name = path.substr(std::min(name_at_, path.size()));
  job.new_name = std::move(new_name);
  if (listeners_.reuses != nullptr)
    job.reuse = listeners_.reuses->reuse(relative_path, job.new_name);
  pool_.submit(std::move(job));
}

void WalkContext::settle_copies() {
  for (const copy::CopyOutcome& failed : pool_.take_failures()) {
    table.drop_line(failed.job.line);
    ++failures_;
    if (listeners_.events == nullptr) continue;
    const std::string destination = output_dir.display(failed.job.new_name);
    listeners_.events->on_failure(
        {failed.job.relative_path, destination, failed.job.new_name, failed.status});
  }
}

int WalkContext::finish_copies() {
  const std::vector<copy::CopyJob> taken_back = pool_.finish();
  for (const copy::CopyJob& job : taken_back) table.drop_line(job.line);
  settle_copies();
  return static_cast<int>(taken_back.size());
}

void copy_and_record(const char* relative_path, void* user_data) {
  auto& context = *static_cast<WalkContext*>(user_data);
  if (numbers_run_out()) return;  // the walk's stop keeps it from coming here
  context.announce(relative_path);
  const std::int32_t number = ++file_number;
  std::string new_name = new_file_name(number, file_extension(relative_path));
  const std::size_t line = context.table.add_line(table_line(relative_path, new_name));
  context.copy(line, relative_path, std::move(new_name));
  context.settle_copies();
}

}  // namespace table
