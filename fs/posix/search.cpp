// Directory searches on POSIX: a folder is read whole, sorted as fs.h describes and filtered
// with the shared matcher, so that results equal those of the Windows build.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {

struct Search::State {
  std::vector<FindEntry> entries;
  std::size_t next = 0;
};

namespace {

using posix::errno_status;

bool is_directory_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  // A link counts as what it points to; a dangling one is a file.
  struct stat target;
  return ::fstatat(dir_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// A directory's listing, with what tells whether it still stands: the directory's identity and
// its modification time, which every added, removed or renamed entry changes.
struct Listing {
  std::string directory;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};
  std::vector<FindEntry> entries;
};

bool same_state(const Listing& listing, const struct stat& info) {
  return listing.device == info.st_dev && listing.inode == info.st_ino &&
         listing.modified.tv_sec == info.st_mtim.tv_sec &&
         listing.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// Every entry of one directory, sorted in search order.
Status list_directory(const std::string& directory, Listing& listing) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return errno_status(errno);
  const int dir_fd = ::dirfd(dir);
  struct stat info;
  if (::fstat(dir_fd, &info) == 0) {
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    listing.modified = info.st_mtim;
  }
  listing.directory = directory;
  while (const dirent* entry = ::readdir(dir)) {
    FindEntry found;
    found.name = entry->d_name;
    found.attributes = is_directory_entry(dir_fd, entry) ? attribute_directory : 0;
    listing.entries.push_back(std::move(found));
  }
  ::closedir(dir);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FindEntry& a, const FindEntry& b) { return name_before(a.name, b.name); });
  return {};
}

// The walk searches each directory twice in a row, for its files and for its subdirectories:
// the second search takes the listing that the first one read, where the directory is unchanged.
thread_local Listing last_listing;

Status list_matches(const std::string& directory, const char* mask, std::vector<FindEntry>& found) {
  Listing listing;
  struct stat info;
  const bool reuse = !last_listing.directory.empty() && last_listing.directory == directory &&
                     ::stat(directory.c_str(), &info) == 0 && same_state(last_listing, info);
  if (reuse) {
    listing = std::move(last_listing);
  } else {
    const Status listed = list_directory(directory, listing);
    if (!listed.ok()) return listed;
  }
  for (const FindEntry& entry : listing.entries)
    if (wildcard_match(mask, entry.name.c_str())) found.push_back(entry);
  // Kept for one more search at most.
  last_listing = reuse ? Listing{} : std::move(listing);
  return {};
}

}  // namespace

Search::Search(const char* pattern) : state_(std::make_unique<State>()) {
  const std::string host(pattern);
  const std::size_t slash = host.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  const std::string mask = slash == std::string::npos ? host : host.substr(slash + 1);
  if (mask.empty()) return;  // names no file
  status_ = list_matches(directory, mask.c_str(), state_->entries);
}

Search::~Search() = default;

bool Search::next(FindEntry& entry) {
  if (state_->next >= state_->entries.size()) return false;
  entry = std::move(state_->entries[state_->next++]);
  return true;
}

}  // namespace fs
