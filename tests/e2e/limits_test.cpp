// Every program at every descriptor limit from the least that can start one up, and at limits on
// the address space: each ends, with its result or with what it could not do, and the first
// interruption ends it wherever it waits. Each run is bounded in time: one that has not ended
// then is a hang, killed and reported. POSIX, where such limits are set.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "e2e/harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class LimitsTest : public E2ETest {
 protected:
  // A tree of `count` files, in nested folders: more files and folders than the highest limit
  // tried where `count` is large. `slow` of them below in/slow/.
  void tree(int count, int slow = 0) const {
    for (int i = 0; i < count; ++i)
      test::write_file(dir_ / ("in/d" + std::to_string(i % 6) + "/e" + std::to_string(i % 4) +
                               "/f" + std::to_string(i) + ".jpg"),
                       std::string(static_cast<std::size_t>(i % 97), 'x'));
    for (int i = 0; i < slow; ++i)
      test::write_file(dir_ / ("in/slow/s" + std::to_string(i) + ".jpg"), std::to_string(i));
  }

  // The commands, each in a fresh state: a run, and the table tool's four on the run's result
  // (ref/, ref.txt), an update on a copy of it.
  struct Command {
    const char* name;
    bool table_tool;
    Lines arguments;
    const char* read;  // what it copies or compares, for a slowed read
  };
  static std::vector<Command> commands() {
    return {
        {"run", false, {"*.jpg", "in", "out", "t.txt"}, "in/slow/"},
        {"update", true, {"update", "up.txt", "*.jpg", "in", "up"}, "in/slow/"},
        {"restore", true, {"restore", "ref.txt", "ref", "tree"}, "ref/"},
        {"verify", true, {"verify", "ref.txt", "in", "ref"}, "in/slow/"},
        {"plan", true, {"plan", "*.jpg", "in"}, nullptr},
    };
  }
  void fresh_state() const {
    for (const char* made : {"out", "t.txt", "tree", "up", "up.txt", "capture", "ready"})
      stdfs::remove_all(dir_ / made);
    stdfs::copy(dir_ / "ref", dir_ / "up", stdfs::copy_options::recursive);
    stdfs::copy_file(dir_ / "ref.txt", dir_ / "up.txt");
    stdfs::create_directories(dir_ / "capture");
  }
  void make_reference() const { ASSERT_EQ(run({"*.jpg", "in", "ref", "ref.txt"}).exit_status, 0); }
  const std::string& program(const Command& command) const {
    return command.table_tool ? table_tool() : corvanex();
  }

  // Waits for `process` to end; one that has not ended within `bound` is killed and reported,
  // and the test ends there (`hung_`).
  test::ProcessResult ended_within(const test::RunningProcess& process,
                                   std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!test::has_ended(process) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (!test::has_ended(process)) {
      ADD_FAILURE() << "it did not end within " << bound.count() << " s";
      kill(process.pid, SIGKILL);
      hung_ = true;
    }
    return test::wait_process(process);
  }
  bool hung_ = false;
};

test::Launch descriptors(long count) {
  test::Launch launch;
  launch.limits = {{RLIMIT_NOFILE, count}};
  return launch;
}

TEST_F(LimitsTest, EveryProgramEndsAtAnyDescriptorLimit) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  for (const int files : {2, 90}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove_all(dir_ / "ref");
    stdfs::remove_all(dir_ / "ref.txt");
    tree(files);
    make_reference();
    for (long limit = 4; limit <= 40; ++limit) {
      for (const Command& command : commands()) {
        SCOPED_TRACE(std::string(command.name) + " at ulimit -n " + std::to_string(limit));
        fresh_state();
        const test::ProcessResult result =
            ended_within(test::start_process(program(command), command.arguments, dir_.path(),
                                             dir_ / "capture", descriptors(limit)),
                         60s);
        if (hung_) return;
        // Done, or refused (2), or done but for what it names (3).
        EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 2 || result.exit_status == 3)
            << result.exit_status << ": " << result.err.substr(0, 300);
        if (result.exit_status != 0) {
          EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.exit_status;
        } else if (std::string(command.name) == "run") {
          // A run that says it is done wrote what a run with plenty writes.
          EXPECT_TRUE(read("t.txt") == read("ref.txt")) << "the tables differ";
        }
      }
    }
  }
}

// At every limit where a run gathers the whole tree, the way back does the whole table too:
// restore restores every file, verify finds every copy the same and plan tells the run's table.
// Their own opens (folders on the way, a copy read before its folder is made) compete with
// those of the copy workers, which are as many as the descriptors left allow.
TEST_F(LimitsTest, WhereTheGatherIsWholeTheWayBackIsWholeAtTheSameDescriptorLimit) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  // Folders three deep, each holding files: the restore holds the folders on the way.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (const char* below : {"", "c/"})
        for (int f = 0; f < 3; ++f)
          test::write_file(dir_ / ("in/a" + std::to_string(a) + "/b" + std::to_string(b) + "/" +
                                   below + "f" + std::to_string(f) + ".jpg"),
                           std::to_string(a) + below + std::to_string(b * 10 + f));
  make_reference();
  const std::string plan =
      test::run_process(table_tool(), {"plan", "*.jpg", "in"}, dir_.path()).out;
  const auto rows = table_of(read("ref.txt"));
  bool whole_somewhere = false;
  for (long limit = 4; limit <= 40; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    fresh_state();
    const auto at_limit = [&](const std::string& program, const Lines& arguments) {
      return ended_within(test::start_process(program, arguments, dir_.path(), dir_ / "capture",
                                              descriptors(limit)),
                          60s);
    };
    const test::ProcessResult gathered = at_limit(corvanex(), {"*.jpg", "in", "out", "t.txt"});
    if (hung_) return;
    if (gathered.exit_status != 0) continue;
    whole_somewhere = true;
    const test::ProcessResult restored =
        at_limit(table_tool(), {"restore", "ref.txt", "ref", "tree"});
    if (hung_) return;
    EXPECT_EQ(restored.exit_status, 0) << restored.err.substr(0, 300);
    for (const auto& [path, name] : rows) {
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      EXPECT_TRUE(exists("tree/" + source) && read("tree/" + source) == read("in/" + source))
          << source << " not restored";
    }
    const test::ProcessResult verified = at_limit(table_tool(), {"verify", "ref.txt", "in", "ref"});
    if (hung_) return;
    EXPECT_EQ(verified.exit_status, 0) << verified.err.substr(0, 300);
    const test::ProcessResult planned = at_limit(table_tool(), {"plan", "*.jpg", "in"});
    if (hung_) return;
    EXPECT_EQ(planned.exit_status, 0) << planned.err.substr(0, 300);
    EXPECT_EQ(planned.out, plan);
  }
  EXPECT_TRUE(whole_somewhere) << "no limit up to 40 lets the run gather the tree";
}

TEST_F(LimitsTest, TheFirstInterruptionEndsAnyProgramAtAnyDescriptorLimit) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // The slowed reads keep copies under way, each holding its descriptors, while the others
  // wait for one; the interruption comes once the first slowed read has begun.
  tree(40, 24);
  make_reference();
  // Every limit where descriptors are scarce for some of the threads, a few above.
  for (const long limit :
       {4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L, 15L, 16L, 18L, 20L, 24L, 28L, 32L, 40L}) {
    for (const Command& command : commands()) {
      if (command.read == nullptr) continue;
      SCOPED_TRACE(std::string(command.name) + " at ulimit -n " + std::to_string(limit));
      fresh_state();
      test::Launch launch = with_faults({std::string("CORVANEX_FAULT_PATH=") + command.read,
                                         "CORVANEX_FAULT_DELAY_MS=250",
                                         "CORVANEX_FAULT_READY=" + (dir_ / "ready").string()});
      launch.limits = descriptors(limit).limits;
      const test::RunningProcess process = test::start_process(
          program(command), command.arguments, dir_.path(), dir_ / "capture", launch);
      while (!exists("ready") && !test::has_ended(process)) std::this_thread::sleep_for(1ms);
      const bool under_way = exists("ready");
      if (under_way) kill(process.pid, SIGINT);
      const test::ProcessResult result = ended_within(process, 30s);
      if (hung_) return;
      if (under_way) {
        // Every slowed read ends well after the signal: only the interruption ends it now.
        EXPECT_EQ(result.exit_status, 130) << result.err.substr(0, 300);
        EXPECT_NE(result.out.find("Interrupted"), std::string::npos) << result.out.substr(0, 300);
      } else {
        // It could not get as far as a copy: refused, or done but for what it names.
        EXPECT_TRUE(result.exit_status == 2 || result.exit_status == 3) << result.exit_status;
        EXPECT_NE(result.err.find("Error: "), std::string::npos);
      }
    }
  }
}

TEST_F(LimitsTest, AnAddressSpaceTooSmallEndsInAnErrorNeverAnAbort) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  // A table of many lines: where the limit lies, memory runs out in the table's reading, the
  // listing of the copies, the pool's queue or a comparison's blocks, each of which must end
  // the program with its reason (a crash or an abort would tell none, and leave a restore's
  // temporaries behind).
  for (int i = 0; i < 20000; ++i)
    test::write_file(dir_ / ("in/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".jpg"),
                     std::to_string(i));
  make_reference();
  const Lines restore = {"restore", "ref.txt", "ref", "tree"};
  const Lines verify = {"verify", "ref.txt", "in", "ref"};
  for (const long kib : {12000L, 16000L, 20000L, 24000L}) {
    for (const Lines* arguments : {&restore, &verify}) {
      SCOPED_TRACE((*arguments)[0] + " at ulimit -v " + std::to_string(kib) + " KiB");
      stdfs::remove_all(dir_ / "tree");
      test::Launch launch;
      launch.limits = {{RLIMIT_AS, kib << 10}};
      const test::ProcessResult result =
          test::run_process(table_tool(), *arguments, dir_.path(), launch);
      EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 2 || result.exit_status == 3)
          << result.exit_status << ": " << result.err.substr(0, 300);
      if (result.exit_status != 0) {
        EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err.substr(0, 300);
      }
      EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err.substr(0, 300);
    }
  }
}

TEST_F(LimitsTest, MemoryThatRunsOutOnAWorkerEndsInAnErrorNeverAnAbort) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // The fault library fails every allocation on the program's other threads than its first
  // once so many were made there: wherever restore's copy workers and readers ahead, or
  // verify's comparers, are then, the copy or the comparison fails with its reason or the
  // program stops taking files with its own, and what was done is whole. Where the limit falls
  // moves with the count, from before the first worker's start to after the last copy.
  tree(60);
  make_reference();
  const auto rows = table_of(read("ref.txt"));
  for (const long allowed :
       {0L, 1L, 2L, 3L, 5L, 8L, 13L, 20L, 30L, 40L, 60L, 100L, 150L, 200L, 300L, 450L, 700L}) {
    for (const Command& command : commands()) {
      const std::string name = command.name;
      if (name != "restore" && name != "verify") continue;
      SCOPED_TRACE(std::string(command.name) + " with " + std::to_string(allowed) +
                   " allocations on its other threads");
      fresh_state();
      const test::ProcessResult result = ended_within(
          test::start_process(
              program(command), command.arguments, dir_.path(), dir_ / "capture",
              with_faults({"CORVANEX_FAULT_THREAD_ALLOCATIONS=" + std::to_string(allowed)})),
          60s);
      if (hung_) return;
      EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 3)
          << result.exit_status << ": " << result.err.substr(0, 300);
      if (result.exit_status != 0) {
        EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err.substr(0, 300);
      }
      if (name == "restore") {
        // Each file restored is whole, and the summary counts them.
        std::size_t restored = 0;
        for (const auto& [path, copy] : rows) {
          std::string source = path;
          std::replace(source.begin(), source.end(), '\\', '/');
          if (!exists("tree/" + source)) continue;
          ++restored;
          EXPECT_TRUE(read("tree/" + source) == read("in/" + source)) << source;
        }
        if (result.exit_status == 0) {
          EXPECT_EQ(restored, rows.size()) << "done, it says, but not every file restored";
        }
        EXPECT_NE(result.out.find("Restored: " + std::to_string(restored) + "\n"),
                  std::string::npos)
            << result.out.substr(result.out.size() > 200 ? result.out.size() - 200 : 0);
        if (exists("tree")) {
          for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / "tree"))
            EXPECT_NE(entry.path().filename().string().rfind(".cvx", 0), 0u) << entry.path();
        }
      }
    }
  }
}

TEST_F(LimitsTest, AnyAddressSpaceThatStartsTheProgramIsEnough) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  tree(400);
  make_reference();
  // Larger limits start more threads; each must leave the heap at least what a smaller one
  // leaves it.
  for (const long mib : {48L, 64L, 80L, 128L, 200L, 400L, 1000L}) {
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(command.name) + " at ulimit -v " + std::to_string(mib) + " MiB");
      fresh_state();
      test::Launch launch;
      launch.limits = {{RLIMIT_AS, mib << 20}};
      const test::ProcessResult result =
          ended_within(test::start_process(program(command), command.arguments, dir_.path(),
                                           dir_ / "capture", launch),
                       60s);
      if (hung_) return;
      EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 300);
      if (std::string(command.name) == "run") {
        EXPECT_TRUE(read("t.txt") == read("ref.txt")) << "the tables differ";
      }
    }
  }
}

TEST_F(LimitsTest, ALargerAddressSpaceNeverTakesFewerFiles) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  // Long paths, so that the table and the listings fill a few MiB: at the lower limits the run
  // runs out of memory part of the way, at the upper ones it takes all. In between, every
  // thread a larger limit starts, and every listing it holds ahead, must come out of room the
  // table does not need, wherever the threads and the walk stand.
  const std::string folder(240, 'd');
  const std::string name(200, 'n');
  constexpr int files = 6000;
  for (int i = 0; i < files; ++i)
    test::write_file(dir_ / ("in/" + std::to_string(i % 4) + folder + "/" + folder + "/" +
                             std::to_string(i % 2) + folder + "/" + name + std::to_string(i)),
                     "x");
  std::size_t taken_before = 0;
  for (const long kib : {12000L, 13000L, 14000L, 15000L, 16000L, 17000L, 18000L, 19000L, 20000L,
                         24000L, 32000L, 64000L}) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib) + " KiB");
    for (const char* made : {"out", "t.txt", "capture"}) stdfs::remove_all(dir_ / made);
    stdfs::create_directories(dir_ / "capture");
    test::Launch launch;
    launch.limits = {{RLIMIT_AS, kib << 10}};
    const test::ProcessResult result =
        ended_within(test::start_process(corvanex(), {"*", "in", "out", "t.txt"}, dir_.path(),
                                         dir_ / "capture", launch),
                     60s);
    if (hung_) return;
    // What it took is what its table names and what it copied.
    const std::size_t taken = exists("t.txt") ? lines_of(read("t.txt")).size() : 0;
    EXPECT_EQ(exists("out") ? listing("out").size() : 0, taken);
    if (result.exit_status == 0) {
      EXPECT_EQ(taken, static_cast<std::size_t>(files));
    } else {
      EXPECT_EQ(result.exit_status, 3) << result.err.substr(0, 300);
      EXPECT_NE(result.err.find("Error: there is no memory left"), std::string::npos)
          << result.err.substr(0, 300);
    }
    EXPECT_GE(taken, taken_before);
    taken_before = std::max(taken, taken_before);
  }
  EXPECT_EQ(taken_before, static_cast<std::size_t>(files)) << "no limit took every file";
}

TEST_F(LimitsTest, ThreadsStartOnlyWhileTheHeapKeepsItsRoom) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  tree(400);
  make_reference();
  // Far more copy workers asked for than a limited address space holds stacks for: each is
  // started only while the heap keeps its room, so that every run is whole.
  for (const long mib : {96L, 128L, 200L}) {
    SCOPED_TRACE("200 workers at ulimit -v " + std::to_string(mib) + " MiB");
    fresh_state();
    test::Launch launch;
    launch.limits = {{RLIMIT_AS, mib << 20}};
    const test::ProcessResult result =
        ended_within(test::start_process(corvanex_with_workers(),
                                         with_workers(200, {"*.jpg", "in", "out", "t.txt"}),
                                         dir_.path(), dir_ / "capture", launch),
                     60s);
    if (hung_) return;
    EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 300);
    EXPECT_TRUE(read("t.txt") == read("ref.txt")) << "the tables differ";
  }
}

}  // namespace
}  // namespace e2e
