// restore: each copy back at its relative path below the tree folder, replacing what is there,
// each file written beside its place and renamed over it when whole. Nothing is written outside
// the tree folder: every folder on the way is opened from the one above it, and a link or a
// junction there is refused, never followed.
#include <random>

#include "driver/report.h"
#include "table_tool/tool.h"

namespace table_tool {
namespace {

// A name beside `name` that the restore writes first and renames over it when whole.
std::string temporary_for(const std::string& name) {
  static std::mt19937 random(std::random_device{}());
  return "." + name + ".restoring-" + std::to_string(random() % 1000000000);
}

// Restores one file; empty on success, else why not.
std::string restore_one(const table::TableEntry& entry, const fs::Folder& tree) {
  const std::vector<std::string> components = table::components_of(entry.relative_path);
  fs::Folder here;
  const fs::Folder* folder = &tree;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    fs::Folder below;
    const fs::Status opened = folder->open_child(components[i], true, below);
    if (!opened.ok())
      return driver::printable(folder->display(components[i]).c_str()) + ": " + opened.reason;
    here = std::move(below);
    folder = &here;
  }
  const std::string& name = components.back();
  const std::string temporary = temporary_for(name);
  // The copy is found in the working directory, the output folder; it keeps its bits and times.
  fs::Status status = fs::copy_file(entry.new_name.c_str(), *folder, temporary.c_str());
  if (status.ok()) status = folder->rename(temporary, name);
  if (!status.ok()) {
    folder->remove_file(temporary);
    return status.reason;
  }
  return {};
}

}  // namespace

int restore(const Opened& table, const fs::Folder& output, const fs::Folder& tree) {
  const fs::Status entered = output.enter();
  if (!entered.ok()) {
    driver::report_error("cannot enter output directory " +
                         driver::printable(output.display().c_str()) + ": " + entered.reason);
    return exit_refused;
  }
  int restored = 0, failed = 0;
  for (const table::TableEntry& entry : table.entries) {
    if (fs::interrupted()) break;
    driver::print_name_line("Restoring: ", entry.relative_path.c_str());
    const std::string why = restore_one(entry, tree);
    if (why.empty()) {
      ++restored;
      continue;
    }
    ++failed;
    driver::report_error("cannot restore " + driver::printable(entry.relative_path.c_str()) +
                         " from " + driver::printable(output.display(entry.new_name).c_str()) +
                         ": " + why);
  }
  const bool interrupted = fs::interrupted();
  std::string summary = "\nDone!\nRestored: " + std::to_string(restored) + "\n";
  if (failed > 0) summary += "Files not restored: " + std::to_string(failed) + "\n";
  if (interrupted) summary += "Interrupted\n";
  fs::write_stdout(summary);
  if (interrupted) return exit_interrupted;
  return failed > 0 ? exit_incomplete : exit_ok;
}

}  // namespace table_tool
