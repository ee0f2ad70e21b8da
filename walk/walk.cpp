// The tree walk: each directory is listed once (by the FolderReader, maybe ahead of the walk);
// its files that match the mask are handed over, then each subdirectory is walked, in the
// listing's order. A place is known by its relative path (backslashes, the table's text) and by
// its node, which reaches it from the top by open folders.
#include "walk/walk.h"

#include <cstring>
#include <string>
#include <vector>

#include "walk/reader.h"

namespace walk {
namespace {

std::string child_text(const std::string& text, const char* name) {
  return text.empty() ? std::string(name) : text + "\\" + name;
}

struct Quiet final : WalkEvents {};

WalkEvents& events_of(const WalkRules& rules) {
  static Quiet quiet;
  return rules.events != nullptr ? *rules.events : quiet;
}

bool stopping(const WalkRules& rules) {
  return events_of(rules).must_stop();
}

// A directory that could not be listed is told, once: nothing below it is gathered. One that has
// gone, is no folder any more or was replaced has changed with the tree and holds nothing to
// gather.
void check_listed(const fs::Status& status, const std::string& text, const WalkRules& rules) {
  if (status.ok() || status.kind == fs::ErrorKind::not_found ||
      status.kind == fs::ErrorKind::not_a_folder || status.kind == fs::ErrorKind::changed)
    return;
  events_of(rules).on_unlisted(text.empty() ? "." : text.c_str(), status);
}

// The walk's own state: its rules and the reader of its listings.
struct Descent {
  const WalkRules& rules;
  FolderReader& reader;
};

// The files pass (walk_files) over one folder's listing: each file that matches the mask is handed
// over, after the handler has been told the folder they are read from.
int walk_files(const char* mask, FileCallback handler, void* user_data, const std::string& text,
               const Listed& listed, const WalkRules& rules) {
  const fs::Listing& listing = *listed.listing;
  int count = 0;
  std::shared_ptr<const fs::Folder> folder;  // once told
  for (const fs::Listing::Entry& entry : listing.entries) {
    const char* name = listing.name(entry);
    if (entry.folder || !fs::wildcard_match(mask, name)) continue;
    const std::string file = child_text(text, name);
    if (!name_is_recordable(name)) {
      events_of(rules).on_refused(file.c_str(), -1);
      continue;
    }
    if (stopping(rules)) break;
    if (!folder) {
      fs::Status opened = listed.node->open(folder, nullptr);
      if (!opened.ok()) {
        check_listed(opened, text, rules);
        break;
      }
      events_of(rules).on_folder(folder, text.c_str());
    }
    if (rules.own_file && name == rules.own_file->name && folder->id() == rules.own_file->folder)
      continue;
    handler(file.c_str(), user_data);
    ++count;
  }
  listed.node->used();
  return count;
}

// The files below a folder whose name a relative path cannot hold that the mask takes: found
// through its open folders, none handed over. The same folders are passed over as in the walk.
int count_below(const char* mask, const Listed& listed, const WalkRules& rules) {
  int count = 0;
  std::shared_ptr<const fs::Folder> folder;
  if (!listed.listing->status.ok() || !listed.node->open(folder, nullptr).ok()) return 0;
  const fs::Listing& listing = *listed.listing;
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    if (stopping(rules)) break;
    const fs::Listing::Entry& entry = listing.entries[i];
    if (!entry.folder) {
      if (fs::wildcard_match(mask, listing.name(entry))) ++count;
      continue;
    }
    const Entering decision = entering(listing, entry, *listed.node, rules.skip);
    if (decision != Entering::enter && decision != Entering::unrecordable &&
        decision != Entering::enter_unknown)
      continue;
    const std::shared_ptr<const Node> node = Node::child(listed.node, listing, i);
    std::shared_ptr<const fs::Folder> below;
    if (!node->open(below, nullptr).ok()) continue;
    count +=
        count_below(mask, {node, std::make_shared<const fs::Listing>(below->list(mask))}, rules);
  }
  return count;
}

int walk_folder(const char* mask, FileCallback handler, void* user_data, const std::string& text,
                const Listed& listed, Descent& descent) {
  const WalkRules& rules = descent.rules;
  const fs::Listing& listing = *listed.listing;
  check_listed(listing.status, text, rules);
  if (!listing.status.ok()) return 0;
  int total = walk_files(mask, handler, user_data, text, listed, rules);
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const fs::Listing::Entry& entry = listing.entries[i];
    const Entering decision = entering(listing, entry, *listed.node, rules.skip);
    if (decision == Entering::no_folder || decision == Entering::output) continue;
    const std::string child = child_text(text, listing.name(entry));
    if (decision == Entering::cycle) {
      events_of(rules).on_cycle(child.c_str());
      continue;
    }
    if (stopping(rules)) break;
    if (decision == Entering::unrecordable) {
      const std::shared_ptr<const Node> node = Node::child(listed.node, listing, i);
      std::shared_ptr<const fs::Folder> folder;
      int below = 0;
      if (node->open(folder, nullptr).ok())
        below = count_below(mask, {node, std::make_shared<const fs::Listing>(folder->list(mask))},
                            rules);
      events_of(rules).on_refused(child.c_str(), below);
      continue;
    }
    total += walk_folder(mask, handler, user_data, child, descent.reader.take(listed, i), descent);
  }
  return total;
}

// The top of a walk: the folder the rules give, or the working directory, and below it the
// folder named by `prefix`.
fs::Status open_top(const char* prefix, const WalkRules& rules,
                    std::shared_ptr<const fs::Folder>& top) {
  std::shared_ptr<const fs::Folder> base = rules.top;
  if (!base) {
    fs::Result<fs::Folder> here = fs::Folder::open(".");
    if (!here.ok()) return here.status();
    base = std::make_shared<const fs::Folder>(std::move(*here));
  }
  if (prefix[0] == '\0') {
    top = std::move(base);
    return {};
  }
  fs::Result<fs::Folder> below = base->open_path(fs::host_path(prefix));
  if (!below.ok()) return below.status();
  top = std::make_shared<const fs::Folder>(std::move(*below));
  return {};
}

}  // namespace

void WalkEvents::on_folder(const std::shared_ptr<const fs::Folder>&, const char*) {}
void WalkEvents::on_cycle(const char*) {}
void WalkEvents::on_refused(const char*, int) {}
void WalkEvents::on_unlisted(const char*, const fs::Status&) {}
bool WalkEvents::must_stop() {
  return false;
}

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules) {
  std::shared_ptr<const fs::Folder> top;
  fs::Status opened = open_top(prefix, rules, top);
  if (!opened.ok()) {
    check_listed(opened, prefix, rules);
    return 0;
  }
  HandleBudget handles(rules.folder_handles);
  // Under a limit on the address space, each folder is listed when the walk comes to it: the
  // listings held ahead would come out of the table's room, more of them the larger the limit
  // and the faster the listers, so that a larger limit could take fewer files.
  const unsigned listers = fs::address_space_limited() ? 0 : rules.look_ahead_threads;
  FolderReader reader(mask, rules.skip, listers, handles);
  Descent descent{rules, reader};
  return walk_folder(mask, handler, user_data, prefix, reader.take_top(Node::top(top)), descent);
}

}  // namespace walk
