/*
 * Mounts a tmpfs of a given size on a folder and unmounts it on destruction, through the host's
 * shell on Windows builds and through mount(2) elsewhere. The destructor acts only where the
 * constructor's mount worked, and leaves the folder itself in place.
 */
#include "support/small_disk.h"

#include "support/host.h"

#ifndef _WIN32
#include <sys/mount.h>
#endif

namespace test {

#ifdef _WIN32

SmallDisk::SmallDisk(const std::filesystem::path& folder, const std::string& size, bool read_only)
    : folder_(folder) {
  std::filesystem::create_directories(folder_);
  host_folder_ = host_path(folder_);
  // An empty host path means no Wine, so no command is run.
  mounted_ = !host_folder_.empty() &&
             host_shell("mount -t tmpfs -o size=" + size + (read_only ? ",ro" : "") + " tmpfs " +
                        shell_quoted(host_folder_));
}

SmallDisk::~SmallDisk() {
  // Lazily: Wine may still hold a handle of its own to a folder there.
  if (mounted_) host_shell("umount -l " + shell_quoted(host_folder_));
}

#else

SmallDisk::SmallDisk(const std::filesystem::path& folder, const std::string& size, bool read_only)
    : folder_(folder) {
  std::filesystem::create_directories(folder_);
  // The size travels as mount data, such as "size=64k".
  mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
                   ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount(folder_.c_str());
}

#endif

}  // namespace test
