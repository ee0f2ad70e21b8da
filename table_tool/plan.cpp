// plan: the table a run would write, on stdout, walked as corvanex walks the tree (the same
// rules, order, numbers and messages); nothing is copied or created.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "driver/records.h"
#include "driver/report.h"
#include "table/copy_and_record.h"
#include "table/table_line.h"
#include "table_tool/tool.h"
#include "walk/walk.h"

namespace table_tool {
namespace {

// What an update would do with one file: its action (copy, move, keep, remove), its path and
// its copy's old and new names.
struct Planned {
  const char* action;
  std::string relative_path, old_name, new_name;
};

// An update's plan: the old table's copies, and what would become of each, told once the walk
// has ended, when it is known whether anything moves at all.
struct OldCopies {
  const fs::Folder* output = nullptr;
  std::vector<table::TableEntry> entries;
  std::unordered_map<std::string, std::size_t> by_path;  // relative path -> its entry
  std::vector<char> stays;                               // reused, at its number or another
  std::vector<Planned> planned;                          // in the walk's order
  Reach reach;
  std::uint64_t copied = 0, moved = 0, kept = 0, removed = 0, bytes = 0;
};

// What an update would do with one file, in each form from here: the text's lines ("Copy: 7.jpg,
// a.jpg"; a kept copy has none), or a record of the path, the copy's old and new names and the
// action.
void print_action(const char* action, const char* relative_path, const std::string& old_name,
                  const std::string& new_name) {
  if (driver::record_form() != driver::RecordForm::text) {
    print_update_record(action, relative_path, old_name, new_name);
    return;
  }
  const std::string what = action;
  if (what == "copy") driver::print_name_line(("Copy: " + new_name + ", ").c_str(), relative_path);
  if (what == "move")
    driver::print_name_line(("Move: " + old_name + " to " + new_name + ", ").c_str(),
                            relative_path);
  if (what == "remove")
    driver::print_name_line(("Remove: " + old_name + ", ").c_str(), relative_path);
}

// What the walk tells the plan, told as a run tells it, and what it asks.
class PlanEvents final : public walk::WalkEvents {
 public:
  std::shared_ptr<const fs::Folder> folder;  // the folder the files handed over now are in
  std::size_t name_at = 0;                   // where their names begin in their relative paths
  int files_passed_over = 0;                 // found, and a run would not copy them
  int folders_passed_over = 0;
  std::uint64_t lines = 0;  // of the table a run would write
  bool out_of_numbers = false;
  OldCopies* old = nullptr;  // an update's plan

  void on_folder(const std::shared_ptr<const fs::Folder>& listed,
                 const char* relative_path) override {
    folder = listed;
    const std::size_t length = std::strlen(relative_path);
    name_at = length == 0 ? 0 : length + 1;
  }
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

// What an update would do for one file whose old copy passes the quick check (size,
// modification time, bits), as the update's own check does before anything is opened: keep or
// move it. False where the file would be copied.
bool plan_reuse(OldCopies& old, const fs::Folder& folder, const std::string& name,
                const char* relative_path, const std::string& new_name) {
  old.reach.walked.insert(relative_path);
  const auto found = old.by_path.find(relative_path);
  if (found == old.by_path.end()) return false;
  const fs::FileStamp source = folder.stamp(name, fs::Links::follow).value_or({});
  const std::string& was = old.entries[found->second].new_name;
  const fs::FileStamp copy = old.output->stamp(was, fs::Links::refuse).value_or({});
  if (source.type != fs::FileType::regular || copy.type != fs::FileType::regular ||
      !fs::kept_as(source, copy))
    return false;
  old.stays[found->second] = 1;
  const bool kept = was == new_name;
  ++(kept ? old.kept : old.moved);
  old.planned.push_back({kept ? "keep" : "move", relative_path, was, new_name});
  return true;
}

// A file an update would copy, where it can be read.
void plan_copy(OldCopies& old, const fs::Folder& folder, const std::string& name,
               const char* relative_path, const std::string& new_name) {
  const fs::Result<fs::FileStamp> source = folder.stamp(name, fs::Links::follow);
  ++old.copied;
  old.bytes += source.ok() ? source->size : 0;
  old.planned.push_back({"copy", relative_path, "", new_name});
}

// A file an update could not copy: where its old copy is there, nothing would move or go.
void plan_not_copied(OldCopies& old, const char* relative_path) {
  const auto found = old.by_path.find(relative_path);
  if (found == old.by_path.end()) return;
  const std::string& was = old.entries[found->second].new_name;
  if (old.output->stamp(was, fs::Links::refuse).value_or({}).type == fs::FileType::regular)
    old.reach.not_made.emplace_back(relative_path);
}

// The per-file handler: the file's number is used as a run uses it, and its line printed, unless
// a run could not copy it: that file keeps its number and has no line, as in the run's table.
// The file is opened for reading as the run's copy opens it (so a pipe or a device is refused
// before it is opened, and a file the user may not read is found), and closed again.
void plan_file(const char* relative_path, void* user_data) {
  auto& events = *static_cast<PlanEvents*>(user_data);
  if (table::numbers_run_out()) return;  // the walk's stop keeps it from coming here
  const std::int32_t number = ++table::file_number;
  const std::string name = relative_path + events.name_at;
  const std::string new_name = table::new_file_name(number, table::file_extension(relative_path));
  // A copy an update reuses is not opened.
  if (events.old != nullptr &&
      plan_reuse(*events.old, *events.folder, name, relative_path, new_name))
    return;
  fs::InputFile file;
  const fs::Status opened = file.open(*events.folder, name);
  if (!opened.ok()) {
    ++events.files_passed_over;
    // In the words of the run's failure to copy it.
    driver::report_error("a run would not copy " + driver::printable(relative_path) + ": " +
                         driver::copy_failure_reason(fs::of_side(opened, fs::CopySide::source)));
    if (events.old != nullptr) plan_not_copied(*events.old, relative_path);
    return;
  }
  if (events.old != nullptr) {
    plan_copy(*events.old, *events.folder, name, relative_path, new_name);
    return;
  }
  ++events.lines;
  if (driver::record_form() != driver::RecordForm::text) {
    driver::print_record({{"path", relative_path}, {"new_name", new_name}, {"action", "copy"}},
                         {"path", "new_name"});
    return;
  }
  // On a terminal a name is shown as messages show it, so that none can drive the terminal or
  // pass for another; elsewhere the bytes are the table's own.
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

// Closed again at once: the walk has the descriptors the update's would have.
bool table_is_missing(const std::string& path) {
  fs::InputFile probe;
  return probe.open_typed(path.c_str()).kind == fs::ErrorKind::not_found;
}

// The table's lines, with no table yet none (every file is copied). The table is held shared in
// `holder` until the plan ends, as verify holds it: an update under way would make the plan of
// a table and a folder on their way from one state to the next.
driver::Refusal read_planned_table(const std::string& path, const char* table_file,
                                   fs::Folder& holder, Opened& table) {
  if (fs::lock_file_shared(path.c_str(), holder).kind == fs::ErrorKind::busy)
    return {driver::Refusal::Kind::table,
            "cannot read table file " + driver::printable(path.c_str()) +
                ": a run or update of it is under way; nothing was planned"};
  if (table_is_missing(path)) return {};
  table = read_table_file(table_file);
  return table.refusal;
}

}  // namespace

void print_update_record(const char* action, const std::string& relative_path,
                         const std::string& old_name, const std::string& new_name) {
  driver::print_record(
      {{"path", relative_path}, {"old_name", old_name}, {"new_name", new_name}, {"action", action}},
      {"path"});
}

int plan(const char* mask, const char* input_dir) {
  auto input = std::make_shared<fs::Folder>();
  driver::Refusal refusal = driver::refuse_mask(mask);
  if (!refusal.refused()) refusal = driver::refuse_input(input_dir, *input);
  if (refusal.refused()) {
    driver::report_error(refusal.text);
    return exit_refused;
  }
  PlanEvents events;
  walk::walk_tree(mask, plan_file, &events, "", rules_for(events, input));
  if (events.out_of_numbers) driver::report_numbers_run_out(table::file_number);
  // The text is the table alone; JSON closes with the counts a run would tell.
  if (driver::record_form() == driver::RecordForm::json)
    driver::print_counts(
        {{"Total file proccessed", "lines", events.lines},
         {"Files not copied", "not_copied", static_cast<std::uint64_t>(events.files_passed_over)},
         {"Folders not walked", "folders_not_walked",
          static_cast<std::uint64_t>(events.folders_passed_over)}},
        fs::interrupted());
  if (fs::interrupted()) return fs::interruption_exit_status();
  const bool complete =
      events.files_passed_over == 0 && events.folders_passed_over == 0 && !events.out_of_numbers;
  return complete ? exit_ok : exit_incomplete;
}

}  // namespace table_tool

namespace table_tool {

int plan_update(const char* const* operands, bool drop_unmatched) {
  const char* table_file = operands[0];
  const char* mask = operands[1];
  auto input = std::make_shared<fs::Folder>();
  driver::Refusal refusal = driver::refuse_mask(mask);
  if (!refusal.refused()) refusal = driver::refuse_input(operands[2], *input);
  Opened table;
  const std::string path = fs::host_path(table_file);
  fs::Folder holder;
  if (!refusal.refused()) refusal = read_planned_table(path, table_file, holder, table);
  const std::string output_path = fs::host_path(operands[3]);
  fs::Result<fs::Folder> opened = fs::Folder::open(output_path.c_str());
  const bool output_open = opened.ok();
  const fs::Folder output = output_open ? std::move(*opened) : fs::Folder();
  if (!refusal.refused() && output_open && table.entries.empty() && table_is_missing(path))
    refusal = unnamed_copies_refusal(output, output_path);
  if (!refusal.refused() && !drop_unmatched)
    refusal = unmatched_refusal(path, mask, *input, fs::host_path(operands[2]), table.entries);
  if (refusal.refused()) {
    driver::report_error(refusal.text);
    return exit_refused;
  }
  OldCopies old;
  old.output = &output;
  if (output_open) old.entries = std::move(table.entries);
  old.stays.assign(old.entries.size(), 0);
  for (std::size_t i = 0; i < old.entries.size(); ++i) {
    old.by_path.emplace(old.entries[i].relative_path, i);
    old.reach.known.push_back(old.entries[i].relative_path);
  }
  PlanEvents events;
  events.old = &old;
  walk::walk_tree(mask, plan_file, &events, "", rules_for(events, input));
  if (events.out_of_numbers) driver::report_numbers_run_out(table::file_number);
  if (fs::interrupted()) return fs::interruption_exit_status();
  // Decided as the update decides: where a source still there was not reached or could not be
  // copied again, the copies are made and wait, and nothing moves or goes.
  const std::string unreached = unreached_refusal(path, *input, drop_unmatched, old.reach);
  if (!unreached.empty()) {
    driver::report_error(unreached +
                         "; the update would move or remove nothing, and leave the "
                         "table file as it is");
    old.moved = 0;
  }
  // A copy that would have moved stays where it is (a record, no line of text).
  for (const Planned& planned : old.planned)
    print_action(
        !unreached.empty() && std::strcmp(planned.action, "move") == 0 ? "stay" : planned.action,
        planned.relative_path.c_str(), planned.old_name, planned.new_name);
  // The old copies no file takes: gone with their files, changed, or dropped.
  for (std::size_t i = 0; i < old.entries.size() && unreached.empty(); ++i) {
    const table::TableEntry& entry = old.entries[i];
    if (old.stays[i] != 0 ||
        output.stamp(entry.new_name, fs::Links::refuse).value_or({}).type != fs::FileType::regular)
      continue;
    ++old.removed;
    print_action("remove", entry.relative_path.c_str(), entry.new_name, "");
  }
  driver::print_update_counts({old.copied, old.moved, old.kept, old.removed, old.bytes});
  const bool complete =
      events.files_passed_over == 0 && events.folders_passed_over == 0 && !events.out_of_numbers;
  return complete ? exit_ok : exit_incomplete;
}

}  // namespace table_tool
