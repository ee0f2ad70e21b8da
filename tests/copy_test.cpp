// The file copy: exact bytes, permission bits and time kept, targets replaced safely, and no
// partial copy left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/fs.h"
#include "support/process.h"
#ifndef _WIN32
#include "support/small_disk.h"
#endif
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/posix/posix.h"
#endif

namespace {

using test::read_file;
using test::write_file;
namespace stdfs = std::filesystem;

// The generator is seeded explicitly, so the same size and seed give the same bytes on each run.
// Each output is cut down to one char, and a size of 0 gives an empty string.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Opens the parent folder of each path and then copies by bare file name relative to those two
// folders. A parent that cannot be opened ends it early: that open's status is returned and
// `copy_file` is not called, so a test sees one status whichever step failed.
fs::Status copy_between(const stdfs::path& from, const stdfs::path& to,
                        fs::Replace replace = fs::Replace::direct, fs::CopyWatch* watch = nullptr) {
  const fs::Result<fs::Folder> source = fs::Folder::open(from.parent_path().string().c_str());
  if (!source.ok()) return source.status();
  const fs::Result<fs::Folder> target = fs::Folder::open(to.parent_path().string().c_str());
  if (!target.ok()) return target.status();
  return fs::copy_file(*source, from.filename().string(), *target, to.filename().string(), replace,
                       watch);
}

// Appends each call to two lists instead of keeping the latest value, so a test can tell one call
// from several. Entries at the same index in `sizes` and `ids` come from the same call.
struct Told final : fs::CopyWatch {
  std::vector<std::uint64_t> sizes;
  std::vector<fs::FileId> ids;
  void on_source(std::uint64_t size, const fs::FileId& id) override {
    sizes.push_back(size);
    ids.push_back(id);
  }
};

// Both ways a copy takes its place.
const fs::Replace both_ways[] = {fs::Replace::direct, fs::Replace::whole};

TEST(FileCopy, CopiesBytesExactlyWhateverTheSize) {
  test::TempDir dir;
  for (const fs::Replace replace : both_ways) {
    // The sizes run from empty to 3 << 20 = 3145728 bytes, with (1 << 18) + 7 = 262151 as one that
    // is no round multiple of a block. `copy.bin` stays between rounds, so the later copies also
    // replace an older one: the second way begins by putting an empty file where 3145728 bytes
    // were, which would show any leftover tail.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                             std::size_t{(1 << 18) + 7}, std::size_t{3 << 20}}) {
      // Seeding with the size gives each round its own content, so a stale copy from the round
      // before cannot pass for the new one.
      const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
      write_file(dir / "source.bin", bytes);
      ASSERT_TRUE(copy_between(dir / "source.bin", dir / "copy.bin", replace).ok()) << size;
      EXPECT_EQ(read_file(dir / "copy.bin"), bytes) << size;
    }
    // Nothing of the copy's own is left beside it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 2);
  }
}

TEST(FileCopy, TellsTheSourcesSizeAndIdentityBeforeItsBytes) {
  // The copy pool grows by the sizes it is told, and the table is kept off its sources by the
  // identities, on every platform.
  test::TempDir dir;
  fs::Result<fs::Folder> held = fs::Folder::open(dir.path().string().c_str());
  ASSERT_TRUE(held.ok());
  const fs::Folder& folder = *held;
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{3 << 20}}) {
    write_file(dir / "source.bin", random_bytes(size, 3));
    Told told;
    ASSERT_TRUE(
        copy_between(dir / "source.bin", dir / "copy.bin", fs::Replace::direct, &told).ok());
    // The braces build a list of one element, so for size 0 this expects a single call that told
    // 0, not an empty list. A second call would fail here too.
    EXPECT_EQ(told.sizes, std::vector<std::uint64_t>{size});
    // Both names are looked up after the copy, when `copy.bin` exists and has its final identity.
    // The told identity must match the source and differ from the copy, which rules out a copy
    // that is merely another name for the same file.
    const fs::Result<fs::Folder::Found> source = folder.look_up("source.bin", fs::Links::follow);
    const fs::Result<fs::Folder::Found> copy = folder.look_up("copy.bin", fs::Links::follow);
    ASSERT_TRUE(source.ok() && copy.ok());
    ASSERT_EQ(told.ids.size(), 1u);
    EXPECT_TRUE(told.ids[0] == source->id);
    EXPECT_TRUE(told.ids[0] != copy->id);
  }
}

TEST(FileCopy, KeepsModificationTimeAndReadOnlyState) {
  test::TempDir dir;
  write_file(dir / "source.txt", "text");
  // 400 days back is far from the present, so a copy that simply got the time of its creation
  // misses the tolerance below by more than a year.
  const auto stamp = stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  stdfs::last_write_time(dir / "source.txt", stamp);
  stdfs::permissions(dir / "source.txt", stdfs::perms::owner_read | stdfs::perms::group_read |
                                             stdfs::perms::others_read);
  ASSERT_TRUE(copy_between(dir / "source.txt", dir / "copy.txt").ok());
  const auto copied = stdfs::last_write_time(dir / "copy.txt");
  // The two seconds allow for file systems that store times more coarsely than the clock counts
  // them.
  EXPECT_LT(std::chrono::abs(copied - stamp), std::chrono::seconds(2));
  const auto write_bits = stdfs::perms::owner_write | stdfs::perms::group_write;
  EXPECT_EQ(stdfs::status(dir / "copy.txt").permissions() & write_bits, stdfs::perms::none);
  // Copying again onto that read-only copy replaces it.
  write_file(dir / "other.txt", "newer");
  ASSERT_TRUE(copy_between(dir / "other.txt", dir / "copy.txt").ok());
  EXPECT_EQ(read_file(dir / "copy.txt"), "newer");
}

TEST(FileCopy, ReportsFailuresAndCreatesNothing) {
  test::TempDir dir;
  write_file(dir / "source.txt", "text");
  stdfs::create_directory(dir / "folder");
  const struct {
    stdfs::path from;
    stdfs::path to;
  } cases[] = {
      {dir / "missing.txt", dir / "copy1.txt"},
      {dir / "source.txt", dir / "no" / "such" / "copy2.txt"},
      {dir / "folder", dir / "copy3.txt"},
  };
  // The first case fails on the source's name and the third on its kind. The second fails earlier,
  // when `copy_between` opens the missing target folder. All three must give a reason and leave no
  // file at the target path.
  for (const auto& c : cases) {
    const fs::Status status = copy_between(c.from, c.to);
    EXPECT_FALSE(status.ok()) << c.from << " -> " << c.to;
    EXPECT_FALSE(status.reason.empty());
    EXPECT_FALSE(stdfs::exists(c.to));
  }
}

TEST(FileCopy, ReasonIsTheSystemsOwnText) {
  test::TempDir dir;
  const fs::Status status = copy_between(dir / "missing.txt", dir / "copy.txt");
  ASSERT_FALSE(status.ok());
#ifdef _WIN32
  char text[512] = {};
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed for any placeholders
  // in the message.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  // System messages usually end in a full stop and a line break, so trailing characters of that
  // kind are cut: "Text.\r\n" becomes "Text".
  std::string expected(text);
  while (!expected.empty() && std::strchr("\r\n .", expected.back())) expected.pop_back();
  // Had FormatMessageA failed, `text` would still be all zeros and `expected` empty, and the
  // comparison below would say nothing about the system's text.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(status.reason, expected);
#else
  // The whole string is compared, so a path or prefix added to the reason would fail.
  EXPECT_EQ(status.reason, std::strerror(ENOENT));
#endif
}

#ifdef _WIN32

// Windows denies an overwriting create on a hidden or system file when the caller does not ask for
// the same attributes, and denies writing to a read-only one. Each attribute is therefore tried
// alone and then all three together.
TEST(FileCopy, ReplacesAHiddenOrReadOnlyTarget) {
  test::TempDir dir;
  write_file(dir / "source.txt", "new");
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM}}) {
    write_file(dir / "target.txt", "old");
    ASSERT_TRUE(SetFileAttributesA((dir / "target.txt").string().c_str(), attributes));
    ASSERT_TRUE(copy_between(dir / "source.txt", dir / "target.txt").ok()) << attributes;
    EXPECT_EQ(read_file(dir / "target.txt"), "new");
  }
}

#else

TEST(FileCopy, KeepsPermissionBitsThatTheCreationMaskWouldTakeAway) {
  test::TempDir dir;
  write_file(dir / "shared.txt", "text");
  // The mode is set with chmod because the mode given at creation is itself subject to the mask.
  ASSERT_EQ(chmod((dir / "shared.txt").c_str(), 0666), 0);
  // With this mask a file created as 0666 comes out as 0666 & ~0022 = 0644, so the copy reaches
  // 0666 only if its mode is set after creation.
  const mode_t old = umask(022);
  const fs::Status copied = copy_between(dir / "shared.txt", dir / "copy.txt");
  // The mask belongs to the whole process. It is put back before the first assertion on the
  // result, since a failing ASSERT leaves the function and would let the mask leak into later
  // tests.
  umask(old);
  ASSERT_TRUE(copied.ok()) << copied.reason;
  struct stat info;
  ASSERT_EQ(stat((dir / "copy.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST(FileCopy, KeepsTheSourcesAccessAndModificationTimesToTheNanosecond) {
  test::TempDir dir;
  // Times the read cannot have set: the copy keeps those the source had before it was read,
  // whatever the read did to its access time.
  const struct timespec times[2] = {{981173106, 123456789}, {1012615322, 987654321}};
  for (const fs::Replace replace : both_ways) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{3 << 20}}) {
      SCOPED_TRACE(size);
      write_file(dir / "source.bin", random_bytes(size, 5));
      // Set after the write, which changes the modification time itself.
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / "source.bin").c_str(), times, 0), 0);
      ASSERT_TRUE(copy_between(dir / "source.bin", dir / "copy.bin", replace).ok());
      struct stat copy;
      // The copy is examined with stat and its content is not read first, since a read may move
      // its access time.
      ASSERT_EQ(stat((dir / "copy.bin").c_str(), &copy), 0);
      EXPECT_EQ(copy.st_atim.tv_sec, times[0].tv_sec);
      EXPECT_EQ(copy.st_atim.tv_nsec, times[0].tv_nsec);
      EXPECT_EQ(copy.st_mtim.tv_sec, times[1].tv_sec);
      EXPECT_EQ(copy.st_mtim.tv_nsec, times[1].tv_nsec);
    }
  }
}

TEST(FileCopy, ReplacesALinkAtTheTargetWithoutWritingThroughIt) {
  test::TempDir dir;
  write_file(dir / "source.txt", "new");
  for (const fs::Replace replace : both_ways) {
    write_file(dir / "precious.txt", "keep me");
    // In the second round these names hold the copies of the first, and creating a link fails on a
    // name that exists. In the first round there is nothing to remove, which `remove` reports
    // without throwing.
    stdfs::remove(dir / "target.txt");
    stdfs::remove(dir / "dangling.txt");
    stdfs::remove(dir / "shared.txt");
    stdfs::create_symlink(dir / "precious.txt", dir / "target.txt");
    stdfs::create_symlink(dir / "nowhere", dir / "dangling.txt");
    // A hard link shares its content with `precious.txt`, so rewriting `shared.txt` in place would
    // change both. The check on `precious.txt` below thus covers the symbolic and the hard link.
    stdfs::create_hard_link(dir / "precious.txt", dir / "shared.txt");
    ASSERT_TRUE(copy_between(dir / "source.txt", dir / "target.txt", replace).ok());
    ASSERT_TRUE(copy_between(dir / "source.txt", dir / "dangling.txt", replace).ok());
    ASSERT_TRUE(copy_between(dir / "source.txt", dir / "shared.txt", replace).ok());
    EXPECT_EQ(read_file(dir / "precious.txt"), "keep me");
    EXPECT_FALSE(stdfs::is_symlink(dir / "target.txt"));
    EXPECT_EQ(read_file(dir / "target.txt"), "new");
    // Writing through the dangling link would have created the file it names.
    EXPECT_FALSE(stdfs::exists(dir / "nowhere"));
    EXPECT_EQ(read_file(dir / "dangling.txt"), "new");
    EXPECT_EQ(read_file(dir / "shared.txt"), "new");
  }
}

TEST(FileCopy, KeepsTheBitsThatNeedTheSameOwnerWhereItIsTheSame) {
  test::TempDir dir;
  write_file(dir / "tool", "#!/bin/sh\n");
  // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. The checks mask with
  // 07777 because 0777 would hide those two bits.
  ASSERT_EQ(chmod((dir / "tool").c_str(), 06755), 0);
  write_file(dir / "theirs", "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir / "theirs").c_str(), 06755), 0);
  // Giving a file to another owner takes privilege on Linux, so for an ordinary user the test
  // stops at this assertion.
  ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
  for (const fs::Replace replace : both_ways) {
    ASSERT_TRUE(copy_between(dir / "tool", dir / "copy", replace).ok());
    ASSERT_TRUE(copy_between(dir / "theirs", dir / "copy-of-theirs", replace).ok());
    struct stat info;
    ASSERT_EQ(stat((dir / "copy").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 06755u);
    // The copy is the copier's: it does not run as someone else.
    ASSERT_EQ(stat((dir / "copy-of-theirs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  }
}

TEST(FileCopy, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // A blocking open of a pipe for reading waits until some writer opens it. There is no writer
  // here, so such an open would hang the test instead of failing it.
  const fs::Status status = copy_between(dir / "pipe", dir / "copy");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.kind, fs::ErrorKind::not_a_file);
  EXPECT_EQ(status.reason, "not a regular file");
  EXPECT_FALSE(stdfs::exists(dir / "copy"));
  EXPECT_FALSE(copy_between("/dev/null", dir / "null").ok());
}

// A few descriptors above those open now, then every one left taken: `take` holds them, and
// the limit goes back when it ends.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
    struct rlimit limit = before_;
    // The limit is one more than the highest descriptor number that may be opened: with a count of
    // 10 it becomes 14, and numbers 0 to 13 stay usable. Only the soft limit is lowered, so
    // raising it again needs no privilege.
    limit.rlim_cur = fs::descriptors_open() + 4;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  // Closes what is still in `taken_`; those handed out by `give_one` were removed from it and are
  // not closed twice.
  ~NoDescriptorLeft() {
    for (const int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &before_);
  }
  // A copy would close the same descriptors a second time.
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
  void take() {
    // Duplicates descriptor 0 until the system refuses, so 0 must be open. What was opened before
    // this call keeps its descriptor, and whatever is opened after it finds none, which is why the
    // tests call it late.
    for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
  }
  // Gives one back, as the file layer closes one (an open that waits is told); false where
  // none is left to give.
  bool give_one() {
    // The watcher thread and the test's own thread can both give one back.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (taken_.empty()) return false;
    static_cast<void>(fs::posix::Descriptor(taken_.back()).close());
    taken_.pop_back();
    return true;
  }

 private:
  struct rlimit before_;
  std::mutex mutex_;
  std::vector<int> taken_;
};

TEST(FileCopy, AnOpenThatFindsNoDescriptorLeftWaitsOnlyForOneThatWillBeGivenBack) {
  if (test::sanitized_build) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  test::TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  fs::Result<fs::Folder> opened_dir = fs::Folder::open(dir.path().string().c_str());
  ASSERT_TRUE(opened_dir.ok());
  const fs::Folder& folder = *opened_dir;
  {
    // Another thread's copy holds one: the open waits for it to be closed rather than fail.
    NoDescriptorLeft limit;
    std::atomic<bool> holding{false};
    std::atomic<bool> returned{false};
    std::thread copier([&] {
      // Declared before the descriptor and so destroyed after it: the descriptor is closed while
      // the lending still stands.
      const fs::posix::Lending lending;
      const fs::posix::Descriptor source(
          fs::posix::open_at(folder.handle().fd.get(), "a", O_RDONLY | O_CLOEXEC));
      // Set only once the open is done, and the main thread waits for it before `take`. Otherwise
      // `take` could use up the descriptor this thread needs.
      holding = true;
      // Given back once the open waits for it, or once it returned without waiting.
      while (fs::posix::waiting_for_descriptors() == 0 && !returned) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    limit.take();
    fs::InputFile file;
    const fs::Status opened = file.open(folder, "b");
    // Ends the copier's loop even if the open came back without waiting; without it the join below
    // would hang.
    returned = true;
    copier.join();
    EXPECT_TRUE(opened.ok()) << "the open did not wait for the copy's descriptor: "
                             << opened.reason;
  }
  // Held for good by this thread (nothing will give it back), or by a copy that waits itself:
  // the open fails at once, with the system's reason. Where it waits after all, a descriptor
  // is given back to end the wait, and the wait is told.
  for (const bool copy_waits : {false, true}) {
    SCOPED_TRACE(copy_waits ? "the only copy waits" : "held for good");
    NoDescriptorLeft limit;
    // Lives until the end of the round, so this thread keeps its descriptor throughout the open
    // under test.
    auto held = std::make_unique<fs::InputFile>();
    ASSERT_TRUE(held->open(folder, "a").ok());
    std::atomic<bool> ended{false};
    std::atomic<bool> waited{false};
    // Turns a hang into a failed check: if the open waits, one descriptor is given back to release
    // it and `waited` records that. The thread runs until `ended` is set, which must therefore
    // come before the join.
    std::thread watcher([&] {
      for (; !ended; std::this_thread::yield())
        if (fs::posix::waiting_for_descriptors() > 0 && limit.give_one()) waited = true;
    });
    limit.take();
    fs::Status opened;
    if (copy_waits) {
      const fs::posix::Lending lending;
      fs::posix::Descriptor mine(
          fs::posix::open_at(folder.handle().fd.get(), "a", O_RDONLY | O_CLOEXEC));
      if (!mine.valid()) {  // the copy's own first descriptor: one given back for it
        EXPECT_TRUE(limit.give_one());
        // Takes the very descriptor just given back, so the open of "b" again finds none left
        // while this thread itself is the one lending.
        mine.reset(fs::posix::open_at(folder.handle().fd.get(), "a", O_RDONLY | O_CLOEXEC));
      }
      ASSERT_TRUE(mine.valid());
      fs::InputFile file;
      opened = file.open(folder, "b");
    } else {
      fs::InputFile file;
      opened = file.open(folder, "b");
    }
    ended = true;
    watcher.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(opened.kind, fs::ErrorKind::no_resources);
    // EMFILE is the limit of the process, the one lowered here, as opposed to ENFILE for the whole
    // system.
    EXPECT_EQ(opened.reason, std::strerror(EMFILE));
  }
}

// A small tmpfs that fills up part way through a copy.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!small_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Must stay declared before `small_`, whose initializer uses it. Members are destroyed in
  // reverse order, so the small disk also goes before the folder that holds its mount point.
  test::TempDir dir_;
  test::SmallDisk small_{dir_ / "small", "64k"};
};

TEST_F(FullDisk, ACopyThatRunsOutOfSpaceRemovesWhatItWrote) {
  // 256 << 10 = 262144 bytes is four times the 64k disk, so no copy of it can fit.
  write_file(dir_ / "big.bin", random_bytes(256 << 10, 1));
  write_file(dir_ / "small" / "kept.bin", "the old file");
  const struct {
    const char* name;
    fs::Replace replace;
  } cases[] = {{"big.bin", fs::Replace::direct},
               {"big.bin", fs::Replace::whole},
               {"kept.bin", fs::Replace::whole}};
  for (const auto& c : cases) {
    const fs::Status status = copy_between(dir_ / "big.bin", dir_ / "small" / c.name, c.replace);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.kind, fs::ErrorKind::no_space);
    EXPECT_EQ(status.reason, std::strerror(ENOSPC));
  }
  // Nothing of the failed copies is left; a whole copy leaves the file it would replace as it
  // was.
  EXPECT_FALSE(stdfs::exists(dir_ / "small" / "big.bin"));
  EXPECT_EQ(read_file(dir_ / "small" / "kept.bin"), "the old file");
  // Only `kept.bin` may remain. Counting entries also catches a partial copy left under some other
  // name.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "small"), stdfs::directory_iterator()),
            1);
  // A smaller file still fits afterwards.
  write_file(dir_ / "small.bin", random_bytes(8 << 10, 2));
  // The 8 << 10 = 8192 bytes need room on the disk that the failed copies had filled, so this also
  // checks that their space was given back.
  EXPECT_TRUE(copy_between(dir_ / "small.bin", dir_ / "small" / "small.bin").ok());
  EXPECT_EQ(read_file(dir_ / "small" / "small.bin"), read_file(dir_ / "small.bin"));
}

#endif

}  // namespace
