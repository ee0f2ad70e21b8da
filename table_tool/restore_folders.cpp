#include "table_tool/restore_folders.h"

#include "driver/report.h"

namespace table_tool {
namespace {

driver::Refusal is_output(const std::string& shown, const std::string& relative_path) {
  return {driver::Refusal::Kind::output,
          "the folder " + driver::printable(shown.c_str()) + " of restored path " +
              driver::printable(relative_path.c_str()) +
              " is the output directory whose copies it would restore"};
}

// How many leading folders (all of `components` but the last) `held` shares with them.
template <typename Held, typename NameOf>
std::size_t shared_prefix(const std::vector<Held>& held, const std::vector<std::string>& components,
                          NameOf name_of) {
  std::size_t same = 0;
  while (same < held.size() && same + 1 < components.size() &&
         name_of(held[same]) == components[same])
    ++same;
  return same;
}

}  // namespace

std::string shown_below(const std::string& tree_shown, const std::vector<std::string>& components,
                        std::size_t count) {
  std::string shown = tree_shown;
  for (std::size_t i = 0; i < count; ++i) shown = fs::host_join(shown, components[i]);
  return shown;
}

driver::Refusal check_folders(const std::vector<table::TableEntry>& entries,
                              const fs::Folder& output, const fs::Folder& tree,
                              const std::string& tree_shown) {
  if (tree.id() == output.id())
    return {driver::Refusal::Kind::output,
            "the tree directory " + driver::printable(tree_shown.c_str()) +
                " is the output directory whose copies it would restore"};
  struct Held {
    std::string name;
    fs::Folder folder;
  };
  // The folders of the last path that exist; the lines come in walk order, so most of the next
  // path's are among them. `missing`: the first folder of that path that is not there.
  std::vector<Held> held;
  std::string missing;
  for (const table::TableEntry& entry : entries) {
    const std::vector<std::string> components = table::components_of(entry.relative_path);
    const std::size_t same =
        shared_prefix(held, components, [](const Held& h) -> const std::string& { return h.name; });
    // Below a folder that is not there (made by the restore, or refused when it comes to it)
    // nothing exists yet.
    if (same == held.size() && same + 1 < components.size() && !missing.empty() &&
        components[same] == missing)
      continue;
    held.resize(same);
    missing.clear();
    for (std::size_t i = same; i + 1 < components.size(); ++i) {
      const fs::Folder& above = i == 0 ? tree : held.back().folder;
      fs::Result<fs::Folder> below = above.open_folder(components[i], fs::Links::refuse);
      if (!below.ok()) {
        missing = components[i];
        break;
      }
      if (below->id() == output.id())
        return is_output(shown_below(tree_shown, components, i + 1), entry.relative_path);
      held.push_back({components[i], std::move(*below)});
    }
  }
  return {};
}

fs::Status FolderChain::open_below(std::size_t depth, const std::vector<std::string>& components,
                                   const std::function<fs::Status()>& may_make) {
  const fs::Folder& above = depth == 0 ? tree_ : *chain_.back().folder;
  bool created = false;
  const std::string& name = components[depth];
  fs::Result<fs::Folder> below = above.open_folder(name, fs::Links::refuse);
  fs::Status opened = below.status();
  if (opened.kind == fs::ErrorKind::not_found) {
    fs::Status allowed = may_make();
    if (!allowed.ok()) return allowed;
    below = above.open_or_create_folder(name, created);
    opened = below.status();
  }
  if (opened.kind == fs::ErrorKind::link) {
    // A link that stays inside the tree is followed, as the gather followed it; where the
    // system cannot resolve it beneath the tree, the folder reached is judged by identity.
    below = tree_.open_path_within(shown_below({}, components, depth + 1));
    opened = below.status();
    if (opened.kind == fs::ErrorKind::link)
      opened.reason = "it is a link that leads out of the tree";
  }
  if (created) {
    std::string parent;
    for (std::size_t i = 0; i < depth; ++i) parent = fs::host_join(parent, components[i]);
    made_.push_back({std::move(parent), above.id(), name});
  }
  const std::string shown = shown_below(tree_shown_, components, depth + 1);
  if (!opened.ok())
    return fs::Status::failure(opened.kind,
                               driver::printable(shown.c_str()) + ": " + opened.reason);
  if (below->id() == output_.id())
    return fs::Status::failure(fs::ErrorKind::denied,
                               driver::printable(shown.c_str()) + ": it is the output directory");
  chain_.push_back({name, std::make_shared<const fs::Folder>(std::move(*below))});
  return {};
}

fs::Status FolderChain::folder_for(const std::vector<std::string>& components,
                                   const std::function<fs::Status()>& may_make,
                                   std::shared_ptr<const fs::Folder>& folder) {
  const std::size_t same = shared_prefix(
      chain_, components, [](const Step& step) -> const std::string& { return step.name; });
  chain_.resize(same);
  for (std::size_t depth = same; depth + 1 < components.size(); ++depth) {
    fs::Status opened = open_below(depth, components, may_make);
    if (!opened.ok()) return opened;
  }
  // The tree itself: held by its owner for the whole restore.
  folder = chain_.empty() ? std::shared_ptr<const fs::Folder>(std::shared_ptr<void>(), &tree_)
                          : chain_.back().folder;
  return {};
}

void FolderChain::remove_empty_made(bool some_failed) {
  chain_.clear();
  if (!some_failed) made_.clear();
  // Newest first: a folder made inside another made one goes before it. One that holds a
  // restored file stays (it is not empty). Each is removed from the very folder it was made in,
  // reached again from the tree.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (it->parent.empty()) {
      static_cast<void>(tree_.remove(it->name, true));
      continue;
    }
    const fs::Result<fs::Folder> parent = tree_.open_path_within(it->parent);
    if (parent.ok() && parent->id() == it->parent_id)
      static_cast<void>(parent->remove(it->name, true));
  }
  made_.clear();
}

}  // namespace table_tool
