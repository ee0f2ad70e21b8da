// A volume that comes back under another device number (a disk image attached to another loop
// device, a USB disk plugged in again, after a power cut) between a stopped update and the same
// update run again: the update still finishes, as it does on a volume that stayed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "e2e/harness.h"

namespace e2e {
namespace {

// An ext4 image mounted on a folder through a loop device, for the test's lifetime. It needs
// root, losetup and mkfs.ext4.
class LoopDisk {
 public:
  LoopDisk(const stdfs::path& image, const stdfs::path& folder) : image_(image), folder_(folder) {
    stdfs::create_directories(folder_);
    if (access(losetup, X_OK) != 0 || access(mkfs, X_OK) != 0) return;
    {
      std::FILE* made = std::fopen(image_.c_str(), "wb");
      if (made == nullptr) return;
      const bool sized = ftruncate(fileno(made), 32 << 20) == 0;
      std::fclose(made);
      if (!sized) return;
    }
    if (test::run_process(mkfs, {"-q", "-F", image_.string()}, ".").exit_status != 0) return;
    device_ = attach();
    mounted_ = !device_.empty() && mount_on(device_);
  }
  ~LoopDisk() {
    if (mounted_) umount(folder_.c_str());
    if (!device_.empty()) detach(device_);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Unmounted, attached to a second loop device (the first is still held while it is taken, so
  // it cannot be the same), and mounted again on the same folder.
  bool mount_through_another_device() {
    if (!mounted_ || umount(folder_.c_str()) != 0) return false;
    mounted_ = false;
    const std::string second = attach();
    detach(device_);
    device_ = second;
    mounted_ = !device_.empty() && mount_on(device_);
    return mounted_;
  }

 private:
  static constexpr const char* losetup = "/usr/sbin/losetup";
  static constexpr const char* mkfs = "/usr/sbin/mkfs.ext4";

  std::string attach() const {
    const test::ProcessResult attached =
        test::run_process(losetup, {"-f", "--show", image_.string()}, ".");
    if (attached.exit_status != 0) return {};
    const Lines lines = lines_of(attached.out);
    return lines.empty() ? std::string() : lines[0];
  }
  static void detach(const std::string& device) {
    static_cast<void>(test::run_process(losetup, {"-d", device}, "."));
  }
  bool mount_on(const std::string& device) const {
    return mount(device.c_str(), folder_.c_str(), "ext4", 0, nullptr) == 0;
  }

  stdfs::path image_;
  stdfs::path folder_;
  std::string device_;
  bool mounted_ = false;
};

dev_t device_of(const stdfs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

class RemountTest : public E2ETest {};

// Killed among its moves, with temporaries made and copies on their way to their numbers, all
// known to the journal by identity; then the volume of the copies comes back under another
// number.
TEST_F(RemountTest, AnUpdateStoppedBeforeItsVolumeCameBackUnderAnotherNumberIsFinished) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  LoopDisk disk(dir_ / "disk.img", dir_ / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot attach a loop device here (it needs root)";
  for (int i = 0; i < 12; ++i)
    test::write_file(dir_ / "in" / ("m" + std::to_string(10 + i) + ".txt"),
                     "m" + std::to_string(i));
  ASSERT_EQ(run({"*", "in", "disk/out", "t.txt"}).exit_status, 0);
  test::write_file(dir_ / "in/0.txt", "first");  // every copy moves up one number
  test::write_file(dir_ / "in/m15.txt", "changed");
  const Lines update = {"update", "t.txt", "*", "in", "disk/out"};
  const test::ProcessResult killed =
      test::run_process(table_tool(), update, dir_.path(),
                        with_faults({"CORVANEX_FAULT_STOP_AT=rename:/disk/out/:3"}));
  ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << killed.err;
  const dev_t before = device_of(dir_ / "disk/out");
  ASSERT_TRUE(disk.mount_through_another_device());
  ASSERT_NE(device_of(dir_ / "disk/out"), before);
  const test::ProcessResult resumed = test::run_process(table_tool(), update, dir_.path());
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  // Every line names its source's copy, and nothing else is in the output folder: no temporary
  // is left, no old copy aside.
  EXPECT_EQ(expect_copies_of_sources("t.txt", "disk/out", "in"), 13u);
  for (const auto& entry : stdfs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string().rfind(".cvxj-", 0), 0u) << entry.path();
  // And it is the table a fresh gather writes.
  ASSERT_EQ(run({"*", "in", "fresh", "fresh.txt"}).exit_status, 0);
  EXPECT_EQ(read("t.txt"), read("fresh.txt"));
}

}  // namespace
}  // namespace e2e
