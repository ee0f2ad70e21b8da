// What the Linux sources of the file-system layer give beyond what fs/posix/posix.h declares:
// the pieces read from sysfs and /proc, apart so that they can be tried on trees of their own.
#pragma once

#include <cstdint>
#include <string>

#include "fs/fs.h"

namespace fs::posix::system {

// True when the block device `device` is a disk whose heads seek: the kernel's queue/rotational
// flag for it, a partition followed to its disk, read below `sysfs` (the root of /sys).
bool on_rotational_disk(std::uint64_t device, const std::string& sysfs);
// What the volume `device` of the file system type `type` (statfs's f_type) is, its disk looked
// up below `sysfs`.
VolumeTraits volume_traits(std::uint64_t device, long type, const std::string& sysfs);
// The processors the calling thread may run on (its affinity), and no more than the CPU quota
// of the process's cgroup, v2 or v1, read below `proc` (the root of /proc) and `sysfs`.
unsigned usable_processors(const std::string& proc, const std::string& sysfs);

}  // namespace fs::posix::system
