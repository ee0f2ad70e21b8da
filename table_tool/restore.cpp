// restore: each copy back at its relative path below the tree folder, replacing what is there,
// each file written beside its place as a file of the tool's own, on the disk, and renamed over
// it when whole. Nothing is written outside the tree folder: every folder on the way is opened
// from the one above it, and a link or a junction there is refused, never followed. Nothing is
// written over the copies being read: a tree that holds the copies' folder on a restored path is
// refused whole.
#include <map>

#include "driver/make_path.h"
#include "driver/report.h"
#include "table_tool/tool.h"

namespace table_tool {
namespace {

// The folders of a table's paths that exist below the tree: refused where one of them is the
// copies' folder (writing there would write over what is read). Empty when none is.
std::string check_folders(const Opened& table, const fs::Folder& output, const fs::Folder& tree) {
  if (tree.id() == output.id())
    return "the tree directory " + driver::printable(tree.display().c_str()) +
           " is the output directory whose copies it would restore";
  std::map<std::string, bool> looked;  // a folder's relative path: it exists and was checked
  for (const table::TableEntry& entry : table.entries) {
    const std::vector<std::string> components = table::components_of(entry.relative_path);
    fs::Folder here;
    const fs::Folder* folder = &tree;
    std::string path;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      path += (path.empty() ? "" : "\\") + components[i];
      if (looked.count(path) != 0 && !looked[path]) break;
      fs::Folder below;
      if (!folder->open_folder(components[i], fs::Links::refuse, below).ok()) {
        looked[path] = false;  // made by the restore, or refused when it comes to it
        break;
      }
      if (below.id() == output.id())
        return "the folder " + driver::printable(below.display().c_str()) + " of restored path " +
               driver::printable(entry.relative_path.c_str()) +
               " is the output directory whose copies it would restore";
      looked[path] = true;
      here = std::move(below);
      folder = &here;
    }
  }
  return {};
}

// What a restore asks of each copy while it is made.
struct Interruptible final : fs::CopyWatch {
  void on_source(std::uint64_t, const fs::FileId&) override {}
  bool stop_requested() const override { return fs::interrupted(); }
};

// Why the copy `name` cannot be read, as its restore would open it; empty when it can.
std::string unreadable(const fs::Folder& output, const std::string& name) {
  fs::FileType type = fs::FileType::missing;
  fs::FileId id;
  const fs::Status looked = output.look_up(name, fs::Links::follow, type, id);
  if (!looked.ok()) return looked.reason;
  if (type == fs::FileType::missing) return "the copy is missing";
  fs::InputFile copy;
  const fs::Status opened = copy.open(output, name);
  return opened.ok() ? std::string() : opened.reason;
}

// Restores one file; empty on success, else why not. The copy is opened before any folder is
// made, and a restore that fails after all removes the folders it made, newest first.
std::string restore_one(const table::TableEntry& entry, const fs::Folder& output,
                        const fs::Folder& tree) {
  std::string why = unreadable(output, entry.new_name);
  if (!why.empty()) return why;
  const std::vector<std::string> components = table::components_of(entry.relative_path);
  std::vector<fs::Folder> held;  // the folders on the way, each opened from the one above
  std::vector<bool> made;
  held.reserve(components.size());
  std::string path;
  const fs::Folder* folder = &tree;
  for (std::size_t i = 0; i + 1 < components.size() && why.empty(); ++i) {
    path = fs::host_join(path, components[i]);
    fs::Folder below;
    bool created = false;
    fs::Status opened = folder->open_or_create_folder(components[i], below, created);
    if (opened.kind == fs::ErrorKind::link) {
      // A link that stays inside the tree is followed, as the gather followed it; where the
      // system cannot resolve it beneath the tree, the folder reached is judged by identity.
      opened = tree.open_path_within(path, below);
      if (opened.kind == fs::ErrorKind::link)
        opened.reason = "it is a link that leads out of the tree";
    }
    if (!opened.ok())
      why = driver::printable(folder->display(components[i]).c_str()) + ": " + opened.reason;
    else if (below.id() == output.id())
      why = driver::printable(below.display().c_str()) + ": it is the output directory";
    if (!opened.ok() && !created) break;
    held.push_back(std::move(below));
    made.push_back(created);
    folder = &held.back();
  }
  if (why.empty()) {
    // The copy keeps its bits and times; nothing torn is ever at the name.
    Interruptible watch;
    const fs::Status status = fs::copy_file(output, entry.new_name, *folder, components.back(),
                                            fs::Replace::whole, &watch);
    if (status.ok()) return {};
    why = status.reason;
  }
  for (std::size_t i = held.size(); i-- > 0 && made[i];) {
    held[i] = fs::Folder();
    if (!(i == 0 ? tree : held[i - 1]).remove(components[i], true).ok()) break;
  }
  return why;
}

}  // namespace

int restore(const Opened& table, const fs::Folder& output, const char* tree_dir) {
  const std::string typed = fs::host_path(tree_dir);
  fs::Folder tree;
  bool tree_open = fs::Folder::open(typed.c_str(), tree).ok();
  if (tree_open) {
    const std::string refusal = check_folders(table, output, tree);
    if (!refusal.empty()) {
      driver::report_error(refusal + "; nothing is restored");
      return exit_refused;
    }
  }
  int restored = 0, failed = 0, missing = 0;
  for (const table::TableEntry& entry : table.entries) {
    if (fs::interrupted()) break;
    driver::print_name_line("Restoring: ", entry.relative_path.c_str());
    std::string why;
    driver::PathRequests made;
    if (!tree_open) {
      // Made only for a file that is restored into it.
      why = unreadable(output, entry.new_name);
      if (why.empty()) {
        fs::Status opened =
            driver::make_path(typed.c_str(), driver::create_directory_as_typed, &made);
        if (opened.ok()) opened = fs::Folder::open(typed.c_str(), tree);
        tree_open = opened.ok();
        if (!tree_open) why = driver::printable(typed.c_str()) + ": " + opened.reason;
      }
    }
    if (tree_open) why = restore_one(entry, output, tree);
    if (!why.empty() && !made.created.empty()) {
      // Nothing was restored into the folders made for it: they go again, newest first.
      tree = fs::Folder();
      tree_open = false;
      fs::Status why_left;
      static_cast<void>(driver::remove_made(made, why_left));
    }
    if (why.empty()) {
      ++restored;
      continue;
    }
    ++failed;
    if (why == "the copy is missing") ++missing;
    driver::report_error("cannot restore " + driver::printable(entry.relative_path.c_str()) +
                         " from " + driver::printable(output.display(entry.new_name).c_str()) +
                         ": " + why);
  }
  const bool interrupted = fs::interrupted();
  if (missing > 0 && missing == failed && restored == 0 && !interrupted)
    driver::report_error("none of the copies the table names is in " +
                         driver::printable(output.display().c_str()) +
                         ": is it the output directory of that run?");
  std::string summary = "\nDone!\nRestored: " + std::to_string(restored) + "\n";
  if (failed > 0) summary += "Files not restored: " + std::to_string(failed) + "\n";
  if (interrupted) summary += "Interrupted\n";
  fs::write_stdout(summary);
  if (interrupted) return fs::interruption_exit_status();
  return failed > 0 ? exit_incomplete : exit_ok;
}

}  // namespace table_tool
