// The lock of a table: while a run or an update writes it, a second run or update of it, a
// verify and a restore by it are refused before they change or read anything, from wherever they
// are started (another network namespace too, as from a container sharing the folder); while a
// verify or restore reads by it, runs and updates of it are refused, other readers are not.
#include <chrono>
#include <functional>
#include <thread>

#include "e2e/harness.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// Nothing slows the program on Windows: Wine spends a millisecond or more on each copy and each
// move, so many files keep an update or a restore going long enough to be met on its way.
constexpr int many = 600;
#else
// The program is held at named points: a few files are enough.
constexpr int many = 12;
#endif

// Waits, at most `limit`, until `ready` or the process has ended.
void wait_for(const test::RunningProcess& process, const std::function<bool()>& ready,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = Clock::now() + limit;
  while (!ready() && !test::has_ended(process) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TableLockTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    for (int i = 0; i < many; ++i)
      test::write_file(dir_ / "in" / ("m" + std::to_string(10 + i) + ".txt"),
                       "m" + std::to_string(i));
    gather();
  }
  // A fresh gather, then a file at the front: an update moves every copy up one number.
  void gather() {
    stdfs::remove_all(dir_ / "out");
    stdfs::remove(dir_ / "t.txt");
    stdfs::remove(dir_ / "in/0.txt");
    ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
    test::write_file(dir_ / "in/0.txt", "first");
  }
  test::ProcessResult table_tool_in(const Lines& wrapper, const Lines& arguments) const {
    if (wrapper.empty()) return test::run_process(table_tool(), arguments, dir_.path());
    Lines all(wrapper.begin() + 1, wrapper.end());
    all.push_back(table_tool());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process(wrapper[0], all, dir_.path());
  }
  test::ProcessResult corvanex_in(const Lines& wrapper, const Lines& arguments) const {
    if (wrapper.empty()) return run(arguments);
    Lines all(wrapper.begin() + 1, wrapper.end());
    all.push_back(corvanex());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process(wrapper[0], all, dir_.path());
  }
  // While an update or run of t.txt writes: every other use of the table, started through
  // `wrapper` (none: as this test's own child), is refused and changes nothing.
  void expect_all_refused(const Lines& wrapper) const {
    expect_refused(table_tool_in(wrapper, {"update", "t.txt", "*", "in", "out2"}),
                   "cannot write table file t.txt: another run or update is writing it");
    expect_refused(corvanex_in(wrapper, {"*", "in", "out3", "t.txt"}),
                   "cannot write table file t.txt: another run or update is writing it");
    expect_refused(table_tool_in(wrapper, {"verify", "t.txt", "in", "out"}),
                   "cannot read table file t.txt: a run or update of it is under way; nothing "
                   "was verified");
    expect_refused(table_tool_in(wrapper, {"restore", "t.txt", "out", "back"}),
                   "cannot read table file t.txt: a run or update of it is under way; nothing "
                   "was restored");
    expect_refused(table_tool_in(wrapper, {"update", "--plan", "t.txt", "*", "in", "out"}),
                   "cannot read table file t.txt: a run or update of it is under way; nothing "
                   "was planned");
    EXPECT_FALSE(exists("out2"));
    EXPECT_FALSE(exists("out3"));
    EXPECT_FALSE(exists("back"));
  }
  // While a verify or restore reads by t.txt: runs and updates of it are refused.
  void expect_writers_refused(const Lines& wrapper) const {
    expect_refused(table_tool_in(wrapper, {"update", "t.txt", "*", "in", "out"}),
                   "cannot write table file t.txt: another run or update is writing it, or a "
                   "verify or restore reading it");
    expect_refused(corvanex_in(wrapper, {"*", "in", "out3", "t.txt"}),
                   "or a verify or restore reading it");
    EXPECT_FALSE(exists("out3"));
  }
  void expect_verified() const {
    const test::ProcessResult verified =
        test::run_process(table_tool(), {"verify", "t.txt", "in", "out"}, dir_.path());
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  }
};

#ifndef _WIN32
bool is_stopped(const test::RunningProcess& process) {
  const std::string stat = test::read_file("/proc/" + std::to_string(process.pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end + 1, 3, " T ") == 0;
}

// The ways to start the others: as this test's children, and from a network namespace of their
// own (where that can be made: it needs root).
std::vector<Lines> wrappers() {
  std::vector<Lines> all = {{}};
  if (access("/usr/bin/unshare", X_OK) == 0 &&
      test::run_process("/usr/bin/unshare", {"-n", "/bin/true"}, ".").exit_status == 0)
    all.push_back({"/usr/bin/unshare", "-n"});
  return all;
}

std::uint64_t inode_of(const stdfs::path& file) {
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// An update held at a named point of its work: among its copies (the table in place is the one
// it found) and among its moves (an intermediate table is in place, a file it committed).
TEST_F(TableLockTest, AnUpdateUnderWayKeepsOutEveryOtherUseOfItsTableFromAnyNamespace) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  struct Case {
    const char* point;
    bool table_replaced;
  };
  const Case cases[] = {{"create:/out/.cvxt-:1", false}, {"rename:/out/:2", true}};
  const std::vector<Lines> ways = wrappers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    gather();
    const std::uint64_t found = inode_of(dir_ / "t.txt");
    stdfs::create_directories(dir_ / "capture");
    const test::RunningProcess held = test::start_process(
        table_tool(), {"update", "t.txt", "*", "in", "out"}, dir_.path(), dir_ / "capture",
        with_faults({std::string("CORVANEX_FAULT_STOP_AT=") + c.point,
                     "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(SIGSTOP)}));
    wait_for(held, [&] { return is_stopped(held); });
    ASSERT_TRUE(is_stopped(held));
    EXPECT_EQ(inode_of(dir_ / "t.txt") != found, c.table_replaced);
    for (const Lines& way : ways) {
      SCOPED_TRACE(way.empty() ? "beside it" : "from another network namespace");
      expect_all_refused(way);
    }
    kill(held.pid, SIGCONT);
    const test::ProcessResult updated = test::wait_process(held);
    EXPECT_EQ(updated.exit_status, 0) << updated.err;
    expect_verified();
    // The lock goes with its process.
    const test::ProcessResult again =
        table_tool_in(ways.back(), {"update", "t.txt", "*", "in", "out"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
  }
  if (ways.size() == 1) GTEST_SKIP() << "no network namespace of its own can be made here";
}

// A verify or a restore held while it reads a file: runs and updates of its table are refused,
// from any namespace; another verify goes on beside it.
TEST_F(TableLockTest, AVerifyOrRestoreUnderWayKeepsRunsAndUpdatesOfItsTableOut) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  struct Case {
    Lines arguments;
    const char* path;  // of the files whose reads hold it
  };
  const Case cases[] = {{{"verify", "t.txt", "in", "out"}, "/in/m"},
                        {{"restore", "t.txt", "out", "back"}, "/out/"}};
  const std::vector<Lines> ways = wrappers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    stdfs::remove_all(dir_ / "back");
    stdfs::remove(dir_ / "ready");
    stdfs::remove(dir_ / "go");
    stdfs::create_directories(dir_ / "capture");
    const test::RunningProcess reader = test::start_process(
        table_tool(), c.arguments, dir_.path(), dir_ / "capture",
        with_faults({std::string("CORVANEX_FAULT_PATH=") + c.path, "CORVANEX_FAULT_DELAY_MS=1",
                     "CORVANEX_FAULT_READY=" + (dir_ / "ready").string(),
                     "CORVANEX_FAULT_HOLD=" + (dir_ / "go").string()}));
    wait_for(reader, [&] { return exists("ready"); });
    ASSERT_TRUE(exists("ready"));
    const std::string table = read("t.txt");
    for (const Lines& way : ways) {
      SCOPED_TRACE(way.empty() ? "beside it" : "from another network namespace");
      expect_writers_refused(way);
      const test::ProcessResult beside = table_tool_in(way, {"verify", "t.txt", "in", "out"});
      EXPECT_EQ(beside.exit_status, 0) << beside.out << beside.err;
    }
    EXPECT_EQ(read("t.txt"), table);
    test::write_file(dir_ / "go", "");
    const test::ProcessResult ended = test::wait_process(reader);
    EXPECT_EQ(ended.exit_status, 0) << ended.err;
  }
  const test::ProcessResult updated =
      test::run_process(table_tool(), {"update", "t.txt", "*", "in", "out"}, dir_.path());
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  if (ways.size() == 1) GTEST_SKIP() << "no network namespace of its own can be made here";
}
#else
// An update on its way: a verify and a restore by its table are refused. A restore on its way:
// an update of its table is refused. Each checked only where the other was still on its way
// once it had been refused.
TEST_F(TableLockTest, AnUpdateUnderWayAndAVerifyOrRestoreUnderWayKeepEachOtherOut) {
  stdfs::create_directories(dir_ / "capture");
  test::Launch launch;
  launch.own_console = true;
  const test::RunningProcess updating = test::start_process(
      table_tool(), {"update", "t.txt", "*", "in", "out"}, dir_.path(), dir_ / "capture", launch);
  const auto journal_there = [&] {
    for (const auto& entry : stdfs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().rfind(".cvxj-", 0) == 0) return true;
    return false;
  };
  wait_for(updating, journal_there);
  const test::ProcessResult verified =
      test::run_process(table_tool(), {"verify", "t.txt", "in", "out"}, dir_.path());
  const test::ProcessResult restored =
      test::run_process(table_tool(), {"restore", "t.txt", "out", "back"}, dir_.path());
  const bool still = !test::has_ended(updating);
  const test::ProcessResult updated = test::wait_process(updating);
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  if (still) {
    expect_refused(verified, "a run or update of it is under way; nothing was verified");
    expect_refused(restored, "a run or update of it is under way; nothing was restored");
    EXPECT_FALSE(exists("back"));
  }
  expect_verified();

  const test::RunningProcess restoring =
      start_and_wait_for(table_tool(), {"restore", "t.txt", "out", "back"}, "back", 1, "", launch);
  test::write_file(dir_ / "in/00.txt", "front");
  stdfs::create_directories(dir_ / "capture2");
  const test::RunningProcess second = test::start_process(
      table_tool(), {"update", "t.txt", "*", "in", "out"}, dir_.path(), dir_ / "capture2");
  // An update that gets past the lock writes its journal first: the restore must have ended.
  bool beside_the_restore = false;
  wait_for(second, [&] {
    if (!journal_there()) return false;
    beside_the_restore = !test::has_ended(restoring);
    return true;
  });
  const test::ProcessResult refused = test::wait_process(second);
  const bool restoring_still = !test::has_ended(restoring);
  EXPECT_EQ(test::wait_process(restoring).exit_status, 0);
  EXPECT_FALSE(beside_the_restore) << "the update went on while a restore read by its table";
  if (restoring_still)
    expect_refused(refused,
                   "another run or update is writing it, or a verify or restore "
                   "reading it");
  if (!still) GTEST_SKIP() << "the update had ended: run it again";
}
#endif

}  // namespace
}  // namespace e2e
