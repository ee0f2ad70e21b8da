// Folder listings on Linux: read with getdents64 through the folder's own held descriptor (from
// its start, in large batches), so that what is listed is the folder that was checked and a
// listing costs no descriptor of its own. A link counts as what it points to; files the mask
// does not take are passed over as they are read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "fs/posix/posix.h"

namespace fs {
namespace {

// Reads the entries of `fd` from its start, handing each name and type to `use`.
template <typename Use>
Status read_entries(int fd, Use use) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return posix::errno_status(errno);
  // On the stack: nothing to allocate, and no thread's object for glibc to register.
  alignas(std::max_align_t) char buffer[1 << 15];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return posix::errno_status(errno);
    }
    if (got == 0) return {};
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!is_dot_name(entry->d_name, ::strnlen(entry->d_name, 3)))
        use(entry->d_name, entry->d_type);
    }
  }
}

}  // namespace

Listing Folder::list(const char* mask) const {
  Listing listing;
  const int fd = handle().fd.get();
  listing.status = read_entries(fd, [&](const char* name, unsigned char type) {
    Listing::Entry found;
    // A folder's identity comes with the look that tells it is one, against the open folder;
    // a link counts as what it points to, a dangling one as a file.
    const bool may_be_folder = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
    struct stat target;
    if (may_be_folder && ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
      found.folder = true;
      found.has_id = true;
      found.id = {static_cast<std::uint64_t>(target.st_dev),
                  static_cast<std::uint64_t>(target.st_ino)};
      found.size = static_cast<std::uint64_t>(target.st_size);
    } else if (!wildcard_match(mask, name)) {
      return;
    }
    found.regular = type == DT_REG;
    listing.add(name, found);
  });
  listing.finish();
  return listing;
}

bool listings_tell_regular_files() {
  return true;
}

Status Folder::check_listable() const {
  bool any = false;
  return read_entries(handle().fd.get(), [&](const char*, unsigned char) { any = true; });
}

}  // namespace fs
