// plan: the table a run would write, on stdout, walked as corvanex walks the tree (the same
// rules, order, numbers and messages); nothing is copied or created.
#include <cstring>
#include <memory>

#include "driver/report.h"
#include "table/copy_and_record.h"
#include "table/table_line.h"
#include "table_tool/tool.h"
#include "walk/walk.h"

namespace table_tool {
namespace {

// What the walk tells the plan, told as a run tells it, and what it asks.
class PlanEvents final : public walk::WalkEvents {
 public:
  std::shared_ptr<const fs::Folder> folder;  // the folder the files handed over now are in
  int files_passed_over = 0;                 // found, and a run would not copy them
  int folders_passed_over = 0;
  bool out_of_numbers = false;

  void on_folder(const std::shared_ptr<const fs::Folder>& listed) override { folder = listed; }
  void on_cycle(const char* relative_path) override { driver::report_cycle(relative_path); }
  void on_refused(const char* relative_path, int matching_below) override {
    files_passed_over += driver::report_unrecordable(relative_path, matching_below);
  }
  void on_unlisted(const char* relative_path, const fs::Status& why) override {
    ++folders_passed_over;
    driver::report_unlisted(relative_path, why.reason);
  }
  // A stdout that fails (a reader that has gone) ends the plan: nothing more can be told.
  bool must_stop() override {
    if (fs::interrupted() || fs::stdout_failed()) return true;
    if (!table::numbers_run_out()) return false;
    out_of_numbers = true;
    return true;
  }
};

// The per-file handler: the file's number is used as a run uses it, and its line printed, unless
// a run could not copy it: that file keeps its number and has no line, as in the run's table.
// The file is opened for reading as the run's copy opens it (so a pipe or a device is refused
// before it is opened, and a file the user may not read is found), and closed again.
void plan_file(const char* relative_path, void* user_data) {
  auto& events = *static_cast<PlanEvents*>(user_data);
  if (table::numbers_run_out()) return;  // the walk's stop keeps it from coming here
  const std::int32_t number = ++table::file_number;
  const char* last = std::strrchr(relative_path, '\\');
  fs::InputFile file;
  const fs::Status opened = file.open(*events.folder, last != nullptr ? last + 1 : relative_path);
  if (!opened.ok()) {
    ++events.files_passed_over;
    driver::report_error("a run would not copy " + driver::printable(relative_path) + ": " +
                         opened.reason);
    return;
  }
  const std::string new_name = table::new_file_name(number, table::file_extension(relative_path));
  // On a terminal a name is shown escaped, as the "Processing: " lines show it; elsewhere the
  // bytes are the table's own.
  static const bool terminal = fs::stdout_is_terminal();
  std::string line = terminal ? table::table_line(driver::printable(relative_path),
                                                  driver::printable(new_name.c_str()))
                              : table::table_line(relative_path, new_name);
  line += table::line_end;
  driver::print_table_bytes(line.data(), line.size());
}

// Folders listed ahead as a run lists them, where the descriptors allow; the walk's order and
// what it hands over are the same either way.
walk::WalkRules rules_for(PlanEvents& events, const std::shared_ptr<fs::Folder>& input) {
  const std::size_t limit = fs::descriptor_limit();
  const std::size_t open = fs::descriptors_open() + 8;
  const std::size_t room = limit > open ? limit - open : 0;
  walk::WalkRules rules;
  rules.events = &events;
  rules.look_ahead_threads =
      room >= 64 ? static_cast<unsigned>(std::min<std::size_t>(walk::look_ahead_threads, room / 16))
                 : 0;
  const std::size_t rest = room - 4 * rules.look_ahead_threads;
  rules.folder_handles = std::max<std::size_t>(1, rest / 2);
  rules.top = input;
  return rules;
}

}  // namespace

int plan(const char* mask, const char* input_dir) {
  auto input = std::make_shared<fs::Folder>();
  std::string refusal = driver::refuse_mask(mask);
  if (refusal.empty()) refusal = driver::refuse_input(input_dir, *input);
  if (!refusal.empty()) {
    driver::report_error(refusal);
    return exit_refused;
  }
  PlanEvents events;
  walk::walk_tree(mask, plan_file, &events, "", rules_for(events, input));
  if (events.out_of_numbers) driver::report_numbers_run_out(table::file_number);
  if (fs::interrupted()) return fs::interruption_exit_status();
  const bool complete =
      events.files_passed_over == 0 && events.folders_passed_over == 0 && !events.out_of_numbers;
  return complete ? exit_ok : exit_incomplete;
}

}  // namespace table_tool
