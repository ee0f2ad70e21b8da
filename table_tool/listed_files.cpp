#include "table_tool/listed_files.h"

#include <new>
#include <utility>

namespace table_tool {
namespace {

// Folders whose names are held at once: a table's lines come folder by folder, so the folders
// of lines long passed are let go, and listed again should a line come back to one.
constexpr std::size_t folders_held = 64;

}  // namespace

fs::Status ListedFiles::open(fs::InputFile& file, const std::string& path, Cursor& cursor) {
  // Where listings tell no types, nothing is listed for them.
  if (!fs::listings_tell_regular_files()) return file.open(top_, path);
  return listed_regular(path, cursor) ? file.open_listed(top_, path) : file.open(top_, path);
}

// Where the folder cannot be listed, or its names held, none of its files is known.
void ListedFiles::list(const std::string& folder, Names& names) const {
  try {
    fs::Result<fs::Folder> opened = top_.open_path(folder.empty() ? std::string(".") : folder);
    if (!opened.ok()) return;
    auto listed = std::make_shared<const fs::Listing>(opened->list("*"));
    if (!listed->status.ok()) return;
    names.regular.emplace(listed->entries.size(), NameOfEntry{listed.get()});
    for (std::size_t number = 0; number < listed->entries.size(); ++number)
      if (listed->entries[number].regular) names.regular->add(number);
    names.listing = std::move(listed);
  } catch (const std::bad_alloc&) {
    names.regular.reset();
  }
}

bool ListedFiles::listed_regular(const std::string& path, Cursor& cursor) {
  const std::size_t cut = path.rfind(fs::host_separator());
  const std::string_view folder(path.data(), cut == std::string::npos ? 0 : cut);
  const std::string_view name =
      cut == std::string::npos ? std::string_view(path) : std::string_view(path).substr(cut + 1);
  try {
    if (cursor.names_ == nullptr || cursor.folder_ != folder) {
      const std::string key(folder);
      std::shared_ptr<Names> names;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto held = folders_.find(key);
        if (held == folders_.end()) {
          if (folders_.size() >= folders_held) folders_.clear();
          held = folders_.emplace(key, std::make_shared<Names>()).first;
        }
        names = held->second;
      }
      std::call_once(names->listed, [&] { list(key, *names); });
      cursor.folder_ = key;
      cursor.names_ = std::move(names);
    }
    return cursor.names_->regular &&
           cursor.names_->regular->find(name) != NameIndex<NameOfEntry>::empty;
  } catch (const std::bad_alloc&) {  // no room for the names: the file is looked at first
    return false;
  }
}

}  // namespace table_tool
