// The tree walk: each directory is listed once (by the FolderReader, maybe ahead of the walk);
// its files that match the mask are handed over, then each subdirectory is walked, in the
// listing's order. Every place is known twice: by its relative path (backslashes, the table's
// text) and by its host path (what the file-system layer is given).
#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "walk/reader.h"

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

// The walk's own state below the top: where it is, and the identities of the directories from
// the top down to the one being walked.
struct Descent {
  const WalkRules& rules;
  FolderReader& reader;
  Position position;
  std::vector<fs::DirectoryId> ancestors;
};

struct Quiet final : WalkEvents {};

WalkEvents& events_of(const WalkRules& rules) {
  static Quiet quiet;
  return rules.events != nullptr ? *rules.events : quiet;
}

bool stopping(const WalkRules& rules) {
  return events_of(rules).must_stop();
}

void refuse(const std::string& path, int matching_below, const WalkRules& rules) {
  events_of(rules).on_refused(path.c_str(), matching_below);
}

// A directory that could not be listed is told, once: nothing below it is gathered. One that has
// gone, or is no folder any more, has changed with the tree and holds nothing to gather.
void check_listed(const fs::Status& status, const Place& place, const WalkRules& rules) {
  if (status.ok() || status.kind == fs::ErrorKind::not_found ||
      status.kind == fs::ErrorKind::not_a_folder)
    return;
  events_of(rules).on_unlisted(place.text.empty() ? "." : place.text.c_str(), status);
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
  const Listing listing = read_listing(host);
  for (const fs::FindEntry& entry : listing.entries) {
    if (stopping(descent.rules)) break;
    if (!entry.is_directory()) {
      if (fs::wildcard_match(mask, entry.name.c_str())) ++count;
      continue;
    }
    const Entering decision = entering(entry, descent.ancestors, descent.rules.skip);
    if (decision != Entering::enter && decision != Entering::unrecordable) continue;
    if (entry.has_id) descent.ancestors.push_back(entry.id);
    count += count_below(mask, fs::host_join(host, entry.name), descent);
    if (entry.has_id) descent.ancestors.pop_back();
  }
  return count;
}

int walk_folder(const char* mask, FileCallback handler, void* user_data, const Place& place,
                Descent& descent) {
  const WalkRules& rules = descent.rules;
  const Listing listing = descent.reader.take(descent.position, place.host, descent.ancestors);
  check_listed(listing.status, place, rules);
  int total = files_of(mask, handler, user_data, place, listing, rules);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const fs::FindEntry& entry = listing.entries[i];
    const Entering decision = entering(entry, descent.ancestors, rules.skip);
    if (decision == Entering::no_folder || decision == Entering::output) continue;
    const Place child = place.child(entry.name);
    if (decision == Entering::cycle) {
      events_of(rules).on_cycle(child.text.c_str());
      continue;
    }
    if (stopping(rules)) break;
    if (entry.has_id) descent.ancestors.push_back(entry.id);
    if (decision == Entering::unrecordable) {
      refuse(child.text, count_below(mask, child.host, descent), rules);
    } else {
      descent.position.push_back(static_cast<std::uint32_t>(i));
      total += walk_folder(mask, handler, user_data, child, descent);
      descent.position.pop_back();
    }
    if (entry.has_id) descent.ancestors.pop_back();
  }
  return total;
}

Place place_of(const char* prefix) {
  return {prefix, fs::host_path(prefix)};
}

}  // namespace

void WalkEvents::on_cycle(const char*) {}
void WalkEvents::on_refused(const char*, int) {}
void WalkEvents::on_unlisted(const char*, const fs::Status&) {}
bool WalkEvents::must_stop() {
  return false;
}

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               const WalkRules& rules) {
  const Place place = place_of(prefix);
  return files_of(mask, handler, user_data, place, read_listing(place.host), rules);
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules) {
  FolderReader reader(rules.skip, rules.look_ahead ? look_ahead_threads : 0);
  Descent descent{rules, reader, {}, {}};
  const Place top = place_of(prefix);
  fs::DirectoryId id;
  if (fs::directory_identity(top.host_or_here(), id).ok()) descent.ancestors.push_back(id);
  return walk_folder(mask, handler, user_data, top, descent);
}

}  // namespace walk
