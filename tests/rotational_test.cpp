// What a volume suits: the kernel's queue/rotational flag of its disk, read from a sysfs tree
// made here as the kernel lays it out, and the file system's type (a network one).
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>

#include <string>

#include "fs/linux/linux.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using fs::posix::system::on_rotational_disk;
using fs::posix::system::volume_traits;

class Rotational : public ::testing::Test {
 protected:
  void SetUp() override {
    // A spinning disk with a partition, a solid-state one with a partition, and a loop device
    // that says nothing.
    disk("sda", "1");
    partition("sda", "sda1");
    disk("nvme0n1", "0");
    partition("nvme0n1", "nvme0n1p2");
    stdfs::create_directories(sysfs_ / "devices/virtual/block/loop0");
    stdfs::create_directories(sysfs_ / "dev/block");
    link("8:0", "devices/pci/block/sda");
    link("8:1", "devices/pci/block/sda/sda1");
    link("259:0", "devices/pci/block/nvme0n1");
    link("259:2", "devices/pci/block/nvme0n1/nvme0n1p2");
    link("7:0", "devices/virtual/block/loop0");
  }
  void disk(const std::string& name, const std::string& flag) {
    test::write_file(sysfs_ / "devices/pci/block" / name / "queue/rotational", flag + "\n");
  }
  void partition(const std::string& disk, const std::string& name) {
    test::write_file(sysfs_ / "devices/pci/block" / disk / name / "partition", "1\n");
  }
  void link(const std::string& number, const std::string& node) {
    stdfs::create_symlink("../../" + node, sysfs_ / "dev/block" / number);
  }
  test::TempDir dir_;
  stdfs::path sysfs_ = dir_.path() / "sys";
};

TEST_F(Rotational, TheDisksFlagAndTheFileSystemDecideTheReadsInFlight) {
  constexpr long ext4 = EXT4_SUPER_MAGIC;
  constexpr long fuse = 0x65735546;
  const struct {
    unsigned major, minor;
    long type;
    bool rotational;
    unsigned reads;  // reading ahead: one after another on a disk that seeks
    bool remote;
  } cases[] = {
      {8, 0, ext4, true, 1, false},               // the spinning disk
      {8, 1, ext4, true, 1, false},               // its partition
      {259, 0, ext4, false, 32, false},           // the solid-state disk
      {259, 2, ext4, false, 32, false},           // its partition
      {7, 0, ext4, false, 32, false},             // no flag at all
      {0, 42, TMPFS_MAGIC, false, 32, false},     // no block device
      {0, 43, NFS_SUPER_MAGIC, false, 64, true},  // a network share: many in flight
      {0, 44, fuse, false, 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
    EXPECT_EQ(on_rotational_disk(makedev(c.major, c.minor), sysfs_.string()), c.rotational);
    const fs::VolumeTraits traits =
        volume_traits(makedev(c.major, c.minor), c.type, sysfs_.string());
    EXPECT_EQ(traits.reads_in_flight, c.reads);
    EXPECT_EQ(traits.remote, c.remote);
  }
}

}  // namespace
