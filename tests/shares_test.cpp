// How many copy workers, listers and readers a run starts, from the descriptors left and the
// input's volume: more copies at once on a network volume, and no reading ahead there.
#include "driver/shares.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <linux/magic.h>

#include "fs/linux/linux.h"
#endif

namespace {

using driver::share_descriptors;

driver::RunOptions options_with(copy::CopyWorkers workers) {
  driver::RunOptions options;
  options.copy_workers = workers;
  return options;
}

TEST(Shares, ANetworkVolumeStartsMoreCopiesAndReadsNothingAhead) {
  const fs::VolumeTraits disk{32, false}, seeking{1, false}, network{64, true};
  const struct {
    const char* what;
    copy::CopyWorkers asked;
    std::size_t left;  // descriptors
    fs::VolumeTraits volume;
    int first, most, waiting;
    unsigned readers;
  } cases[] = {
      {"a local disk", {4, 16, 64}, 10000, disk, 4, 16, 64, 32},
      {"a disk that seeks", {4, 16, 64}, 10000, seeking, 4, 16, 64, 1},
      {"a network volume", {4, 16, 64}, 10000, network, 16, 16, 64, 0},
      {"a network volume, more asked at the start", {20, 32, 64}, 10000, network, 20, 32, 64, 0},
      {"a network volume, fewer that may wait", {2, 4, 8}, 10000, network, 8, 4, 8, 0},
      {"a network volume, few descriptors", {4, 16, 64}, 40, network, 12, 12, 12, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const driver::Shares shares = share_descriptors(options_with(c.asked), c.left, c.volume);
    EXPECT_EQ(shares.workers.first, c.first);
    EXPECT_EQ(shares.workers.most, c.most);
    EXPECT_EQ(shares.workers.waiting, c.waiting);
    EXPECT_EQ(shares.readers, c.readers);
  }
}

#ifndef _WIN32

TEST(Shares, TheFileSystemTypesOfANetworkStartMoreCopies) {
  // As statfs tells them, for a volume with no block device.
  const struct {
    long type;
    int first;
  } cases[] = {
      {EXT4_SUPER_MAGIC, 4}, {TMPFS_MAGIC, 4}, {NFS_SUPER_MAGIC, 16},
      {SMB_SUPER_MAGIC, 16}, {0x65735546, 16},  // FUSE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const fs::VolumeTraits volume =
        fs::posix::system::volume_traits(0, c.type, "/nonexistent-sysfs");
    EXPECT_EQ(share_descriptors(options_with({4, 16, 64}), 10000, volume).workers.first, c.first);
  }
}

#endif

}  // namespace
