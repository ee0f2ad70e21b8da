// The tree walk: each directory is listed once; its files that match the mask are handed over,
// then each subdirectory is walked, in the listing's order. Every place is known twice: by its
// relative path (backslashes, the table's text) and by its host path (what the file-system
// layer is given).
#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace walk {
namespace {

struct Place {
  std::string text;  // the relative path
  std::string host;  // the same path in the host's form

  Place child(const std::string& name) const {
    return {text.empty() ? name : text + "\\" + name, fs::host_join(host, name)};
  }
  const char* host_or_here() const { return host.empty() ? "." : host.c_str(); }
};

bool is_dot_or_dot_dot(const std::string& name) {
  return name == "." || name == "..";
}

// The walk's own state below the top: the identities of the directories from the top down to
// the one being walked.
struct Descent {
  const WalkRules& rules;
  std::vector<fs::DirectoryId> ancestors;
};

bool stopping(const WalkRules& rules) {
  return rules.limits.stop != nullptr && rules.limits.stop();
}

void refuse(const std::string& path, int matching_below, const WalkRules& rules) {
  if (rules.events.on_refused)
    rules.events.on_refused(path.c_str(), matching_below, rules.events.user);
}

enum class Entry { walk, walk_unknown, pass_over };

// Decides whether the subdirectory at `place` is walked, telling the caller of a cycle.
Entry may_enter(const Place& place, const Descent& descent, fs::DirectoryId& id) {
  if (!fs::directory_identity(place.host.c_str(), id).ok()) return Entry::walk_unknown;
  if (descent.rules.limits.skip && id == *descent.rules.limits.skip) return Entry::pass_over;
  const auto& above = descent.ancestors;
  if (std::find(above.begin(), above.end(), id) == above.end()) return Entry::walk;
  if (descent.rules.events.on_cycle)
    descent.rules.events.on_cycle(place.text.c_str(), descent.rules.events.user);
  return Entry::pass_over;
}

// A directory that could not be listed is told, once: nothing below it is gathered. One that has
// gone, or is no folder any more, has changed with the tree and holds nothing to gather.
void check_listed(const fs::Status& status, const Place& place, const WalkRules& rules) {
  if (status.ok() || status.kind == fs::ErrorKind::not_found ||
      status.kind == fs::ErrorKind::not_a_folder || !rules.events.on_unlisted)
    return;
  rules.events.on_unlisted(place.text.empty() ? "." : place.text.c_str(), status,
                           rules.events.user);
}

// Every entry of a directory, in search order.
struct Listing {
  fs::Status status;
  std::vector<fs::FindEntry> entries;
};

Listing list(const Place& place) {
  fs::Search search(place.host, "*");
  Listing listing{search.status(), {}};
  for (fs::FindEntry entry; search.next(entry);) listing.entries.push_back(std::move(entry));
  return listing;
}

// The files pass over a directory's listing: each file that matches the mask is handed over.
int files_of(const char* mask, FileCallback handler, void* user_data, const Place& place,
             const Listing& listing, const WalkRules& rules) {
  int count = 0;
  for (const fs::FindEntry& entry : listing.entries) {
    if (entry.is_directory() || !fs::wildcard_match(mask, entry.name.c_str())) continue;
    const Place file = place.child(entry.name);
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(file.text, -1, rules);
      continue;
    }
    if (stopping(rules)) break;
    handler(file.text.c_str(), user_data);
    ++count;
  }
  return count;
}

// The files below a folder whose name a relative path cannot hold that the mask takes: found by
// host paths alone, none handed over. The same folders are passed over as in the walk.
int count_below(const char* mask, const std::string& host, Descent& descent) {
  int count = 0;
  fs::Search search(host, "*");
  for (fs::FindEntry entry; !stopping(descent.rules) && search.next(entry);) {
    if (!entry.is_directory()) {
      if (fs::wildcard_match(mask, entry.name.c_str())) ++count;
      continue;
    }
    if (is_dot_or_dot_dot(entry.name)) continue;
    const std::string child = fs::host_join(host, entry.name);
    fs::DirectoryId id;
    if (!fs::directory_identity(child.c_str(), id).ok()) continue;
    const auto& above = descent.ancestors;
    if ((descent.rules.limits.skip && id == *descent.rules.limits.skip) ||
        std::find(above.begin(), above.end(), id) != above.end())
      continue;
    descent.ancestors.push_back(id);
    count += count_below(mask, child, descent);
    descent.ancestors.pop_back();
  }
  return count;
}

int walk_folder(const char* mask, FileCallback handler, void* user_data, const Place& place,
                Descent& descent) {
  const WalkRules& rules = descent.rules;
  const Listing listing = list(place);
  check_listed(listing.status, place, rules);
  int total = files_of(mask, handler, user_data, place, listing, rules);
  for (const fs::FindEntry& entry : listing.entries) {
    if (!entry.is_directory() || is_dot_or_dot_dot(entry.name)) continue;
    const Place child = place.child(entry.name);
    fs::DirectoryId id;
    const Entry decision = may_enter(child, descent, id);
    if (decision == Entry::pass_over) continue;
    if (stopping(rules)) break;
    if (decision == Entry::walk) descent.ancestors.push_back(id);
    if (name_is_recordable(entry.name.c_str()))
      total += walk_folder(mask, handler, user_data, child, descent);
    else
      refuse(child.text, count_below(mask, child.host, descent), rules);
    if (decision == Entry::walk) descent.ancestors.pop_back();
  }
  return total;
}

Place place_of(const char* prefix) {
  return {prefix, fs::host_path(prefix)};
}

}  // namespace

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               const WalkRules& rules) {
  const Place place = place_of(prefix);
  return files_of(mask, handler, user_data, place, list(place), rules);
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules) {
  Descent descent{rules, {}};
  const Place top = place_of(prefix);
  fs::DirectoryId id;
  if (fs::directory_identity(top.host_or_here(), id).ok()) descent.ancestors.push_back(id);
  return walk_folder(mask, handler, user_data, top, descent);
}

}  // namespace walk
