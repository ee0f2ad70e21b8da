// Whether reading ahead may go in parallel: the kernel's queue/rotational flag of a volume's
// disk, read from a sysfs tree made here as the kernel lays it out.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>

#include "copy/prefetcher.h"
#include "fs/fs.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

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
  bool rotational(unsigned major, unsigned minor) const {
    return fs::on_rotational_disk(makedev(major, minor), sysfs_.string());
  }
  unsigned threads(unsigned major, unsigned minor) const {
    return copy::prefetch_threads(makedev(major, minor), sysfs_.string());
  }
  test::TempDir dir_;
  stdfs::path sysfs_ = dir_.path() / "sys";
};

TEST_F(Rotational, TheDisksFlagDecidesAndAPartitionIsFollowedToItsDisk) {
  const struct {
    unsigned major, minor;
    bool rotational;
    unsigned threads;  // reading ahead: one after another on a disk that seeks
  } cases[] = {
      {8, 0, true, 1},      // the spinning disk
      {8, 1, true, 1},      // its partition
      {259, 0, false, 32},  // the solid-state disk
      {259, 2, false, 32},  // its partition
      {7, 0, false, 32},    // no flag at all
      {0, 42, false, 32},   // no block device (tmpfs, a network share)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rotational(c.major, c.minor), c.rotational) << c.major << ":" << c.minor;
    EXPECT_EQ(threads(c.major, c.minor), c.threads) << c.major << ":" << c.minor;
  }
}

}  // namespace
