// What only POSIX has, of what a user can rely on when a run is stopped or the tree holds what
// is no file: signals other than Ctrl-C, pipes in the tree and as the table, and holes in
// sparse files; and the cases that slow a copy down through the fault library, a preloaded
// Linux library.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "e2e/reliability.h"
#include "support/host.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A writer that waits on a pipe for a reader: whether a program woke it, by opening the pipe,
// and let go at the end by a reader of its own.
class WaitingWriter {
 public:
  explicit WaitingWriter(stdfs::path pipe)
      : pipe_(std::move(pipe)), thread_([this] {
          const int fd = open(pipe_.c_str(), O_WRONLY);  // waits for a reader
          woke_ = true;
          if (fd >= 0) close(fd);
        }) {}
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;
  ~WaitingWriter() { let_go(); }

  bool woke() const { return woke_; }
  void let_go() {
    if (!thread_.joinable()) return;
    const int reader = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (reader >= 0) close(reader);
  }

 private:
  stdfs::path pipe_;
  std::atomic<bool> woke_{false};
  std::thread thread_;
};

TEST_F(ReliabilityTest, ASecondSignalEndsTheRunAtOnce) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // A slow first copy is under way while both signals arrive.
  test::write_file(dir_ / "in/a.bin", "a");
  test::write_file(dir_ / "in/b.bin", "b");
  const test::RunningProcess process = start_and_wait_for(
      1, {"*", "in", "out"}, "out", 1, "",
      with_faults({"CORVANEX_FAULT_PATH=/in/a.bin", "CORVANEX_FAULT_DELAY_MS=20000"}));
  // Signals until it ends: the first is taken in hand, the one after it ends the run.
  while (!test::has_ended(process)) {
    kill(process.pid, SIGINT);
    std::this_thread::sleep_for(2ms);
  }
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.out.find("Done!"), std::string::npos);
}

TEST_F(ReliabilityTest, AnInterruptionAfterTheWalkStopsTheCopiesNotYetBegun) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  constexpr int total = 30;
  for (int i = 0; i < total; ++i)
    test::write_file(dir_ / ("in/f" + std::to_string(i) + ".bin"), "file " + std::to_string(i));
  // The walk has long ended when the signal comes: the copies, slowed down, have not.
  const test::Launch slow =
      with_faults({"CORVANEX_FAULT_PATH=/in/f", "CORVANEX_FAULT_DELAY_MS=100"});
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = "out" + std::to_string(signal);
    const std::string table = "table" + std::to_string(signal) + ".txt";
    const test::RunningProcess process =
        start_and_wait_for(1, {"*", "in", out, table}, out, 1, "", slow);
    // The walk of 30 files ends within microseconds of the first copy; a busy machine may hold
    // it up a little.
    std::this_thread::sleep_for(100ms);
    kill(process.pid, signal);
    const test::ProcessResult result = test::wait_process(process);
    // As shells and cp end: 128 and the signal's number.
    EXPECT_EQ(result.exit_status, 128 + signal) << result.err;
    EXPECT_EQ(count_of(result.out, "Processing: "), static_cast<std::size_t>(total));
    ASSERT_GE(result.out.size(), 12u);
    EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
    const std::size_t lines = expect_copies_of_sources(table, out, "in");
    EXPECT_LT(lines, static_cast<std::size_t>(total));
    EXPECT_NE(result.out.find("Files not copied: " + std::to_string(total - lines) + " (of " +
                              std::to_string(total) + " taken up)\n"),
              std::string::npos);
  }
}

// The copy's length, its data where the source has data, and how much of the disk it takes.
void expect_same_sparse_file(const stdfs::path& source, const stdfs::path& copy) {
  struct stat from;
  struct stat to;
  ASSERT_EQ(stat(source.c_str(), &from), 0);
  ASSERT_EQ(stat(copy.c_str(), &to), 0) << copy;
  EXPECT_EQ(to.st_size, from.st_size);
  EXPECT_LE(to.st_blocks, from.st_blocks + 64) << "blocks of 512 bytes";
  const int in = open(source.c_str(), O_RDONLY);
  const int out = open(copy.c_str(), O_RDONLY);
  for (off_t offset = 0; (offset = lseek(in, offset, SEEK_DATA)) >= 0;) {
    const off_t hole = lseek(in, offset, SEEK_HOLE);
    std::string a(static_cast<std::size_t>(hole - offset), '\0');
    std::string b(a.size(), '\0');
    EXPECT_EQ(pread(in, a.data(), a.size(), offset), static_cast<ssize_t>(a.size()));
    EXPECT_EQ(pread(out, b.data(), b.size(), offset), static_cast<ssize_t>(b.size()));
    EXPECT_TRUE(a == b) << "data at " << offset;
    offset = hole;
  }
  close(in);
  close(out);
}

TEST_F(ReliabilityTest, SparseFilesKeepTheirHoles) {
  // 4 GiB with nothing in it, and data between holes; from this file system and from a tmpfs.
  test::SmallDisk other(dir_ / "other", "8g");
  const auto make = [](const stdfs::path& folder) {
    test::write_file(folder / "empty.bin", "");
    stdfs::resize_file(folder / "empty.bin", std::uintmax_t{4} << 30);
    test::write_file(folder / "holes.bin", std::string(64 << 10, 'a'));
    stdfs::resize_file(folder / "holes.bin", std::uintmax_t{3} << 30);
    std::ofstream(folder / "holes.bin", std::ios::binary | std::ios::in)
            .seekp(std::streamoff{2} << 30)
        << std::string(64 << 10, 'b');
  };
  make(dir_ / "in");
  if (other.mounted()) {
    make(dir_ / "other/far");
    stdfs::create_directory_symlink(dir_ / "other/far", dir_ / "in/far");
  }
  const test::ProcessResult result = run({"*", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  expect_same_sparse_file(dir_ / "in/empty.bin", dir_ / "out/1.bin");
  expect_same_sparse_file(dir_ / "in/holes.bin", dir_ / "out/2.bin");
  if (other.mounted()) {
    expect_same_sparse_file(dir_ / "in/far/empty.bin", dir_ / "out/3.bin");
    expect_same_sparse_file(dir_ / "in/far/holes.bin", dir_ / "out/4.bin");
  }
}

TEST_F(ReliabilityTest, APipeIsNeverOpenedSoAWriterWaitingOnItStaysWaiting) {
  test::write_file(dir_ / "in/a.jpg", "a");
  const stdfs::path pipe = dir_ / "in/pipe.jpg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  WaitingWriter writer(pipe);
  std::this_thread::sleep_for(50ms);
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writer.woke()) << "the run opened the pipe";
  writer.let_go();
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy pipe.jpg to " + (dir_ / "out" / "2.jpg").string() +
                  ": the source cannot be read: not a regular file"});
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\n");
}

TEST_F(ReliabilityTest, AFileSwappedForAPipeAfterItsTypeWasSeenIsReportedWithoutWaiting) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test::write_file(dir_ / "in" / name, name);
  // The swap comes between the look at the source's type and its open.
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult result =
      run({"*.jpg", "in", "out"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/in/b.jpg", "CORVANEX_FAULT_SWAP_FIFO=1",
                       "CORVANEX_FAULT_LOG=" + log}));
  ASSERT_TRUE(stdfs::is_fifo(dir_ / "in/b.jpg")) << "the swap was not made";
  EXPECT_EQ(read("calls.log").find("blocked "), std::string::npos) << read("calls.log");
  Expected expected{{"a.jpg", "b.jpg", "c.jpg"}};
  expected.not_copied = 1;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy b.jpg to " + (dir_ / "out" / "2.jpg").string() +
                  ": the source cannot be read: not a regular file"});
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\nc.jpg\t3.jpg\r\n");
}

// Verify looks at a name its folder's listing did not tell a regular file before it opens it: a
// pipe at a source's or a copy's name is never opened, so a writer waiting on it stays waiting.
TEST_F(ReliabilityTest, VerifyNeverOpensAPipeAtASourcesOrACopysName) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test::write_file(dir_ / "in" / name, name);
  ASSERT_EQ(run({"*.jpg", "in", "out", "t.txt"}).exit_status, 0);
  const struct {
    const char* pipe;
    const char* told;
  } cases[] = {{"in/b.jpg", "the source: not a regular file"},
               {"out/2.jpg", "the copy: not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipe);
    const stdfs::path pipe = dir_ / c.pipe;
    const std::string kept = read(c.pipe);
    stdfs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    WaitingWriter writer(pipe);
    const test::ProcessResult result =
        test::run_process(table_tool(), {"verify", "t.txt", "in", "out"}, dir_.path());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writer.woke()) << "verify opened the pipe";
    writer.let_go();
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(
        lines_of(result.err),
        Lines{"Error: cannot compare the copy out/2.jpg with in/b.jpg: " + std::string(c.told)});
    stdfs::remove(pipe);
    test::write_file(pipe, kept);
  }
}

// A source its folder's listing told a regular file is opened without a look first: swapped for
// a pipe after that listing, it is refused once open, without waiting for a writer.
TEST_F(ReliabilityTest, VerifyRefusesASourceSwappedForAPipeAfterItsFolderWasListed) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test::write_file(dir_ / "in" / name, name);
  ASSERT_EQ(run({"*.jpg", "in", "out", "t.txt"}).exit_status, 0);
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult result =
      test::run_process(table_tool(), {"verify", "t.txt", "in", "out"}, dir_.path(),
                        with_faults({"CORVANEX_FAULT_PATH=/in/b.jpg", "CORVANEX_FAULT_SWAP_FIFO=1",
                                     "CORVANEX_FAULT_LOG=" + log}));
  ASSERT_TRUE(stdfs::is_fifo(dir_ / "in/b.jpg")) << "the swap was not made";
  EXPECT_EQ(read("calls.log").find("blocked "), std::string::npos) << read("calls.log");
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot compare the copy out/2.jpg with in/b.jpg: the source: not a "
                  "regular file"});
  EXPECT_EQ(lines_of(result.out).front(), "Checked: 3");
}

// A folder removed by another program after its name was listed holds nothing to gather:
// nothing was lost, and nothing is told.
TEST_F(ReliabilityTest, AFolderRemovedDuringTheWalkIsPassedOverQuietly) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (const char* name : {"a.jpg", "gone/b.jpg", "gone/c.jpg", "kept/d.jpg"})
    test::write_file(dir_ / "in" / name, name);
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult result =
      run({"*.jpg", "in", "out"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/in/gone", "CORVANEX_FAULT_REMOVE_FOLDER=1",
                       "CORVANEX_FAULT_LOG=" + log}));
  ASSERT_NE(read("calls.log").find("removed "), std::string::npos) << "the folder was not removed";
  EXPECT_FALSE(exists("in/gone"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, (Expected{{"a.jpg", "kept\\d.jpg"}}.text()));
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\nkept\\d.jpg\t2.jpg\r\n");
}

TEST_F(ReliabilityTest, ATableFileThatIsAPipeIsWrittenIntoIt) {
  test::write_file(dir_ / "in/a.jpg", "a");
  const stdfs::path pipe = dir_ / "t.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const test::ProcessResult result = run({"*.jpg", "in", "out", "t.fifo"});
  std::string got(64, '\0');
  const ssize_t length = ::read(reader, got.data(), got.size());
  close(reader);
  got.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(got, "a.jpg\t1.jpg\r\n");
  EXPECT_EQ(stdfs::status(pipe).type(), stdfs::file_type::fifo);
}

// A file system that clones files (xfs, else btrfs) on an image of its own, loop-mounted on
// `folder` for the test's lifetime; `why` tells why there is none.
class CloningVolume {
 public:
  explicit CloningVolume(const stdfs::path& folder) : folder_(folder) {
    stdfs::create_directories(folder_);
    if (geteuid() != 0) {
      why = "mounting an image needs root";
      return;
    }
    const std::string image = test::shell_quoted(folder_.string() + ".img");
    const std::string at = test::shell_quoted(folder_.string());
    // The smallest image each will make (sparse: nothing is written but its metadata).
    const struct {
      const char* make;
      const char* size;
    } kinds[] = {{"mkfs.xfs -q -m reflink=1", "320m"}, {"mkfs.btrfs -q", "128m"}};
    why = "neither mkfs.xfs (xfsprogs) nor mkfs.btrfs (btrfs-progs) is here";
    for (const auto& kind : kinds) {
      const std::string tool = std::string(kind.make).substr(0, std::string(kind.make).find(' '));
      if (!test::host_shell("command -v " + tool + " > /dev/null")) continue;
      if (!test::host_shell("truncate -s " + std::string(kind.size) + " " + image + " && " +
                            kind.make + " " + image + " > /dev/null 2>&1")) {
        why = tool + " failed";
        continue;
      }
      mounted_ = test::host_shell("mount -o loop " + image + " " + at + " 2> /dev/null");
      if (mounted_) return;
      why = "cannot loop-mount an image here";
    }
  }
  ~CloningVolume() {
    if (mounted_) test::host_shell("umount " + test::shell_quoted(folder_.string()));
    std::error_code ignored;
    stdfs::remove(folder_.string() + ".img", ignored);
  }
  CloningVolume(const CloningVolume&) = delete;
  CloningVolume& operator=(const CloningVolume&) = delete;
  bool mounted() const { return mounted_; }
  std::string why;

 private:
  stdfs::path folder_;
  bool mounted_ = false;
};

// True when the file's first extent is shared with another file: it was cloned.
bool first_extent_shared(const stdfs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(struct fiemap) char buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto* map = reinterpret_cast<struct fiemap*>(buffer);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  const bool shared = ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                      (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  close(fd);
  return shared;
}

TEST_F(ReliabilityTest, ASourceThatGrowsWhileItIsClonedIsCutAtItsLength) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  CloningVolume volume(dir_ / "cloning");
  if (!volume.mounted()) GTEST_SKIP() << volume.why;
  // The clone takes the whole file as it is when it is made, a megabyte more than the copy began
  // with.
  test::write_file(dir_ / "cloning/in/grows.bin", std::string(std::size_t{2} << 20, 'g'));
  const test::ProcessResult grown =
      run({"*", "cloning/in", "cloning/out"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/grows", "CORVANEX_FAULT_GROW_BY=1048576"}));
  EXPECT_EQ(grown.exit_status, 0) << grown.err;
  EXPECT_EQ(stdfs::file_size(dir_ / "cloning/in/grows.bin"), (std::uintmax_t{3} << 20));
  EXPECT_EQ(read("cloning/out/1.bin"), std::string(std::size_t{2} << 20, 'g'));
  EXPECT_TRUE(first_extent_shared(dir_ / "cloning/out/1.bin")) << "the copy was not cloned";
}

}  // namespace
}  // namespace e2e
