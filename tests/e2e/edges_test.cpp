// At the edges of what the machine gives: threads that cannot be started, memory that runs out,
// few descriptors, pipes that wait, long comparisons stopped, long names, copies on the disk
// before their table. The run never aborts, and what it writes is what a run with plenty would
// write, or says what it could not do. Limits set with setrlimit, a user of no privilege and
// pipes in the tree are POSIX's alone; the other cases run on both builds.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "e2e/harness.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class EdgesTest : public E2ETest {
 protected:
  // `count` files of `size` bytes below in/, spread over nested folders.
  void tree(int count, std::size_t size = 100) const {
    for (int i = 0; i < count; ++i) {
      const std::string name = "in/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) +
                               "/f" + std::to_string(i) + ".bin";
      test::write_file(dir_ / name, name + std::string(size, 'x'));
    }
  }
  test::ProcessResult tool(const Lines& arguments, const test::Launch& launch = {}) const {
    return test::run_process(table_tool(), arguments, dir_.path(), launch);
  }
#ifndef _WIN32
  // As a user of no privilege, who cannot set limits aside as root can: one of its own for
  // this test process, since a limit on processes counts every process of the user (tests that
  // run at once as nobody would take each other's).
  test::ProcessResult as_nobody(const std::string& program, const Lines& arguments,
                                const test::Launch& launch = {}) const {
    const std::string user = std::to_string(20000 + getpid() % 40000);
    Lines all = {"--reuid=" + user, "--regid=" + user, "--clear-groups", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process("/usr/bin/setpriv", all, dir_.path(), launch);
  }
  void open_to_nobody() const {
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv is missing";
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
  }
#endif
};

#ifndef _WIN32
test::Launch limited(int resource, long value) {
  test::Launch launch;
  launch.limits = {{resource, value}};
  return launch;
}

TEST_F(EdgesTest, ThreadsThatCannotBeStartedMeanFewerThreadsNotAnAbort) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  tree(400);
  ASSERT_EQ(run({"*", "in", "plenty", "plenty.txt"}).exit_status, 0);
  open_to_nobody();
  // Too little address space for many thread stacks; a user who may have only a few threads.
  const struct {
    const char* name;
    bool nobody;
    test::Launch launch;
  } cases[] = {
      {"address space", false, limited(RLIMIT_AS, 800000L << 10)},
      {"processes", true, limited(RLIMIT_NPROC, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = std::string(c.name) + ".txt";
    const Lines arguments = {"*", "in", "out", table};
    const test::ProcessResult result =
        c.nobody ? as_nobody(corvanex(), arguments, c.launch) : run(arguments, "", c.launch);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read(table) == read("plenty.txt")) << "the tables differ";
    EXPECT_EQ(expect_copies_of_sources(table, "out", "in"), 400u);
    const test::ProcessResult verified =
        c.nobody ? as_nobody(table_tool(), {"verify", table, "in", "out"}, c.launch)
                 : tool({"verify", table, "in", "out"}, c.launch);
    EXPECT_EQ(verified.exit_status, 0) << verified.err;
    stdfs::remove_all(dir_ / "out");
  }
}
#endif

TEST_F(EdgesTest, MemoryThatRunsOutEndsTheRunWithTheTableOfWhatWasCopied) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Long names fill the table's blocks of 1 MiB quickly; the second block finds no memory.
  const std::string long_name(200, 'n');
  for (int i = 0; i < 8000; ++i)
    test::write_file(dir_ / ("in/d" + std::to_string(i % 4) + "/" + long_name + std::to_string(i)),
                     std::to_string(i));
  const test::ProcessResult result =
      run({"*", "in", "out"}, "", with_faults({"CORVANEX_FAULT_LARGE_ALLOCATIONS=1"}));
  EXPECT_EQ(result.exit_status, 3) << result.err;
  EXPECT_NE(result.err.find("Error: there is no memory left for the run: no further file is taken"),
            std::string::npos)
      << result.err.substr(0, 400);
  // The table names exactly what was copied, each copy whole.
  const std::size_t lines = expect_copies_of_sources("filetable.txt", "out", "in");
  EXPECT_GT(lines, 1000u);
  EXPECT_LT(lines, 8000u);
  EXPECT_NE(result.out.find("Table file written: filetable.txt"), std::string::npos);
}

TEST_F(EdgesTest, AListerThatRunsOutOfMemoryLeavesItsFolderToTheWalk) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Files at the top keep the walk busy while the listers read the folders below, whose names
  // need more than the one large block the run may have (the table's first takes it).
  for (int i = 0; i < 2000; ++i) test::write_file(dir_ / ("in/top" + std::to_string(i)), "t");
  const std::string long_name(200, 'n');
  for (int d = 0; d < 4; ++d)
    for (int i = 0; i < 6000; ++i)
      test::write_file(dir_ / ("in/d" + std::to_string(d) + "/" + long_name + std::to_string(i)),
                       "");
  const test::ProcessResult result =
      run({"*", "in", "out"}, "", with_faults({"CORVANEX_FAULT_LARGE_ALLOCATIONS=1"}));
  // The walk lists the folder again itself, and its own failure ends the run as memory that
  // runs out does: no folder is passed over as one that cannot be listed.
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_NE(result.err.find("Error: there is no memory left for the run: no further file is taken"),
            std::string::npos)
      << result.err.substr(0, 400);
  EXPECT_EQ(result.err.find("cannot list folder"), std::string::npos) << result.err.substr(0, 400);
  // What the table names was copied whole (a busy machine may give the table's block to none).
  expect_copies_of_sources("filetable.txt", "out", "in");
}

#ifndef _WIN32
TEST_F(EdgesTest, ATableTooLargeToHoldIsRefusedAndALongLineIsToldShort) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime takes the address space this limits";
  tree(2);
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  // 3 GB of table, held in a sparse file, against 1 GB of address space.
  { std::ofstream(dir_ / "huge.txt", std::ios::binary); }
  stdfs::resize_file(dir_ / "huge.txt", std::uintmax_t{3} << 30);
  const test::ProcessResult huge =
      tool({"verify", "huge.txt", "in", "out"}, limited(RLIMIT_AS, 1000000L << 10));
  expect_refused(huge, "cannot read table file huge.txt: it is larger than the memory");
  // One line of 50 MB that is refused: its echo stays short.
  test::write_file(dir_ / "long.txt", std::string(50 << 20, 'a') + "\\..\\b\t1.bin\r\n");
  const test::ProcessResult long_line = tool({"verify", "long.txt", "in", "out"});
  expect_refused(long_line, "line 1 of table file long.txt: ");
  EXPECT_LT(long_line.err.size(), 400u);
  EXPECT_NE(long_line.err.find("...\n"), std::string::npos) << long_line.err.substr(0, 300);
}

TEST_F(EdgesTest, FewDescriptorsGiveTheTableOfARunWithMany) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  // Folders deep and side by side, and files of some size, so that copies are under way at
  // once.
  for (int i = 0; i < 40; ++i)
    test::write_file(
        dir_ / ("in/a/b/c/d/e/f/g/h" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".bin"),
        std::string(2 << 20, static_cast<char>('a' + i % 26)));
  tree(400);
  ASSERT_EQ(run({"*", "in", "plenty", "plenty.txt"}).exit_status, 0);
  for (const long descriptors : {20L, 16L}) {
    SCOPED_TRACE(descriptors);
    const test::ProcessResult result =
        run({"*", "in", "out", "few.txt"}, "", limited(RLIMIT_NOFILE, descriptors));
    EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 500);
    EXPECT_TRUE(read("few.txt") == read("plenty.txt")) << "the tables differ";
    EXPECT_EQ(expect_copies_of_sources("few.txt", "out", "in"), 440u);
    const test::ProcessResult verified =
        tool({"verify", "few.txt", "in", "out"}, limited(RLIMIT_NOFILE, descriptors));
    EXPECT_EQ(verified.exit_status, 0) << verified.err.substr(0, 500);
    EXPECT_EQ(lines_of(verified.out).front(), "Checked: 440");
    stdfs::remove_all(dir_ / "out");
  }
}

// Starts the program with the fault library told to name the point where it waits (READY),
// interrupts it there and gives its result. No clock decides when: the bound is a hang guard.
test::ProcessResult interrupted_at_its_wait(const std::string& program, const Lines& arguments,
                                            const stdfs::path& where, const Lines& faults) {
  stdfs::create_directories(where / "capture");
  stdfs::remove(where / "ready");
  Lines settings = faults;
  settings.push_back("CORVANEX_FAULT_READY=" + (where / "ready").string());
  const test::RunningProcess process =
      test::start_process(program, arguments, where, where / "capture", with_faults(settings));
  while (!stdfs::exists(where / "ready") && !test::has_ended(process))
    std::this_thread::sleep_for(1ms);
  const bool waiting = stdfs::exists(where / "ready");
  EXPECT_TRUE(waiting) << "it ended before it waited";
  if (waiting) kill(process.pid, SIGINT);
  const auto guard = std::chrono::steady_clock::now() + 120s;
  while (!test::has_ended(process) && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(5ms);
  if (!test::has_ended(process)) {
    ADD_FAILURE() << "still running 120 s after the interruption";
    kill(process.pid, SIGKILL);
  }
  return test::wait_process(process);
}

TEST_F(EdgesTest, AnInterruptionEndsEveryWaitAtOnce) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  tree(3);
  // A pipe as the table file that nobody reads: the wait for a reader gives way.
  ASSERT_EQ(mkfifo((dir_ / "t.fifo").c_str(), 0644), 0);
  const test::ProcessResult fifo = interrupted_at_its_wait(
      corvanex(), {"*", "in", "out", "t.fifo"}, dir_.path(), {"CORVANEX_FAULT_PATH=t.fifo"});
  EXPECT_EQ(fifo.exit_status, 130) << fifo.err;
  EXPECT_EQ(fifo.out.substr(fifo.out.size() - 12), "Interrupted\n");
  // A long comparison and a long restore of one large file, read slowly.
  test::write_file(dir_ / "in/big.bin", std::string(std::size_t{300} << 20, 'b'));
  stdfs::remove_all(dir_ / "out");
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  // Verify reads the source, restore the copy: each is slowed where it reads the large file.
  const std::string table = read("t.txt");
  const std::size_t big_line = table.find("big.bin\t");
  ASSERT_NE(big_line, std::string::npos);
  const std::string big_copy =
      table.substr(big_line + 8, table.find('\r', big_line) - big_line - 8);
  for (const auto& [command, marked] :
       {std::pair<Lines, std::string>{{"verify", "t.txt", "in", "out"}, "big.bin"},
        std::pair<Lines, std::string>{{"restore", "t.txt", "out", "tree"}, "out/" + big_copy}}) {
    SCOPED_TRACE(command[0]);
    // Each slowed read waits long enough that only the interruption can end the run in time.
    const test::ProcessResult result =
        interrupted_at_its_wait(table_tool(), command, dir_.path(),
                                {"CORVANEX_FAULT_PATH=" + marked, "CORVANEX_FAULT_DELAY_MS=200"});
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
  }
  // The large file was not left half restored, nor anything of the restore's own (a tree made
  // for it alone is gone again).
  EXPECT_FALSE(exists("tree/big.bin"));
  if (exists("tree")) {
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / "tree"))
      EXPECT_NE(entry.path().filename().string().rfind(".cvx", 0), 0u) << entry.path();
  }
}
#endif

TEST_F(EdgesTest, NamesAsLongAsTheSystemTakesAreGatheredRestoredAndTableNames) {
  const std::string longest(255, 'L');
  const std::string almost = std::string(250, 'l') + ".txt";
  test::write_file(dir_ / ("in/" + longest), "longest");
  test::write_file(dir_ / ("in/" + almost), "almost");
  const test::ProcessResult gathered = run({"*", "in", "out", longest});
  EXPECT_EQ(gathered.exit_status, 0) << gathered.err;
  EXPECT_EQ(read(longest), almost + "\t1.txt\r\n" + longest + "\t2.\r\n");
  for (const char* tree : {"tree", "in"}) {
    SCOPED_TRACE(tree);
    const test::ProcessResult restored = tool({"restore", longest, "out", tree});
    EXPECT_EQ(restored.exit_status, 0) << restored.err;
    EXPECT_EQ(read(std::string(tree) + "/" + longest), "longest");
    EXPECT_EQ(read(std::string(tree) + "/" + almost), "almost");
    EXPECT_EQ(listing(tree).size(), 2u);
  }
}

TEST_F(EdgesTest, TheCopiesAreOnTheDiskBeforeTheTableThatNamesThem) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  tree(20);
  test::write_file(dir_ / "t.txt", "the old table\r\n");
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult result =
      run({"*", "in", "out", "t.txt"}, "", with_faults({"CORVANEX_FAULT_LOG=" + log}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Lines calls = lines_of(read("calls.log"));
  // One flush of the output's file system, then the table flushed and renamed into place, last.
  const std::string table = (dir_ / "t.txt").string();
  // (A nameless temporary file is linked to a name of its own before the rename.)
  ASSERT_GE(calls.size(), 3u) << read("calls.log");
  const std::size_t linked = calls[calls.size() - 2].rfind("link ", 0) == 0 ? 1 : 0;
  ASSERT_GE(calls.size(), 3u + linked) << read("calls.log");
  EXPECT_EQ(calls[calls.size() - 3 - linked], "syncfs") << read("calls.log");
  EXPECT_EQ(calls[calls.size() - 2 - linked].rfind("fsync ", 0), 0u) << read("calls.log");
  EXPECT_EQ(calls.back().rfind("rename ", 0), 0u);
  EXPECT_EQ(calls.back().substr(calls.back().rfind(' ') + 1), table);
  // A restore flushes no file alone: its tree's file system once, after the last file took its
  // name and before the summary.
  stdfs::remove(log);
  const test::ProcessResult restore =
      tool({"restore", "t.txt", "out", "tree"}, with_faults({"CORVANEX_FAULT_LOG=" + log}));
  ASSERT_EQ(restore.exit_status, 0) << restore.err;
  const Lines restored = lines_of(read("calls.log"));
  // Each file takes its name by a rename, or, made nameless, by a link at it.
  const std::string tree_folder = (dir_ / "tree").string() + "/";
  int named = 0;
  for (const std::string& call : restored) {
    const bool at_its_name =
        call.rfind("link " + tree_folder, 0) == 0 && call.find("/.cvx") == std::string::npos;
    if (call.rfind("rename ", 0) == 0 || at_its_name) ++named;
    EXPECT_NE(call.rfind("fsync ", 0), 0u) << call;
  }
  EXPECT_EQ(named, 20);
  ASSERT_FALSE(restored.empty());
  EXPECT_EQ(restored.back(), "syncfs") << read("calls.log");
}

TEST_F(EdgesTest, AnOutputFolderThatCannotBeMadeIsToldByTheFolderAndItsReason) {
  tree(1);
#ifndef _WIN32
  // A folder its user may not write in.
  open_to_nobody();
  test::write_file(dir_ / "locked/keep", "keep");
  ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0755), 0);
  expect_refused(as_nobody(corvanex(), {"*", "in", "locked/new/out"}),
                 "cannot create folder locked/new of output directory locked/new/out: " +
                     std::string(std::strerror(EACCES)));
#endif
  // A read-only volume, which stops root too.
  const test::SmallDisk read_only(dir_ / "ro", "64k", true);
  if (!read_only.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  expect_refused(run({"*", "in", "ro/new/out"}),
                 "cannot create folder " + host_form("ro/new") + " of output directory " +
                     host_form("ro/new/out") + ": " + system_text(Failure::read_only));
}

TEST_F(EdgesTest, ATableIsReadFromAPipeOrStandardInput) {
  tree(5);
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  // Through the platform's own shell: sh, or cmd, where standard input is "-" alone.
  const std::string tool =
      test::on_windows() ? "\"" + table_tool() + "\"" : "'" + table_tool() + "'";
  const std::string enter = test::on_windows() ? "cd /d \"" + dir_.path().string() + "\" && "
                                               : "cd '" + dir_.path().string() + "' && ";
  const std::string cat = test::on_windows() ? "type" : "cat";
  const std::string stdin_file = test::on_windows() ? "-" : "/dev/stdin";
  const std::string expected = test::console_text("Checked: 5\nDiffering: 0\nMissing: 0\n");
  ASSERT_EQ(
      std::system((enter + cat + " t.txt | " + tool + " verify - in out > piped.txt").c_str()), 0);
  EXPECT_EQ(read("piped.txt"), expected);
  ASSERT_EQ(
      std::system(
          (enter + tool + " verify " + stdin_file + " in out < t.txt > redirected.txt").c_str()),
      0);
  EXPECT_EQ(read("redirected.txt"), expected);
}

TEST_F(EdgesTest, ASecondInterruptionLeavesNothingPartWritten) {
  // The large file's copy and its restore are under way when the interruptions come: read
  // slowly through the fault library on POSIX; on Windows, which has none, held at its second
  // block by the test program that runs the product's code (support/stop_point.h).
  if (!test::on_windows() && !faults_work()) GTEST_SKIP() << "needs the fault library";
  tree(3);
  {
    std::ofstream big(dir_ / "in/big.bin", std::ios::binary);
    const std::string block(std::size_t{1} << 20, 'b');
    for (int i = 0; i < 300; ++i) big << block;
  }
  ASSERT_EQ(run({"*", "in", "done", "t.txt"}).exit_status, 0);
  const std::string table = read("t.txt");
  const std::size_t big_line = table.find("big.bin\t");
  ASSERT_NE(big_line, std::string::npos);
  const std::string big_copy =
      table.substr(big_line + 8, table.find('\r', big_line) - big_line - 8);
  // Where the system has no nameless files (the fault library refuses them), the table's
  // temporary and the restore's have names of their own, which must go too (POSIX).
  const std::vector<bool> nameless_cases =
      test::on_windows() ? std::vector<bool>{true} : std::vector<bool>{true, false};
  for (const bool nameless : nameless_cases) {
    SCOPED_TRACE(nameless ? "nameless temporaries" : "named temporaries");
    for (const auto& [program, command, marked, written] :
         {std::tuple<std::string, Lines, std::string, std::string>{
              corvanex(), {"*", "in", "out", "t2.txt"}, "in/big.bin", "out"},
          std::tuple<std::string, Lines, std::string, std::string>{
              table_tool(), {"restore", "t.txt", "done", "tree"}, "done/" + big_copy, "tree"}}) {
      SCOPED_TRACE(command[0]);
      Lines faults = {"CORVANEX_FAULT_PATH=" + marked, "CORVANEX_FAULT_DELAY_MS=300"};
      if (!nameless) faults.push_back("CORVANEX_FAULT_NO_NAMELESS=1");
      // The large file comes first. On Windows its copy is held at its second block, which
      // nothing lets go: only the interruptions end it; on POSIX, where a copy is a nameless
      // file until it is whole, it is under way after some of its slow reads.
      test::RunningProcess process;
      if (test::on_windows()) {
        const stdfs::path log = dir_ / "calls.log";
        stdfs::remove(log);
        Lines held = {std::string(program == corvanex() ? "1," : "1,table,") + "stop=write:/" +
                      written + "/:2,signal=0,log=" + log.string() +
                      ",hold=" + (dir_ / "never").string()};
        held.insert(held.end(), command.begin(), command.end());
        process = start_and_wait_for(corvanex_with_workers(), held, written, 0);
        const auto guard = std::chrono::steady_clock::now() + 300s;
        while (read("calls.log").find("stop ") == std::string::npos && !test::has_ended(process) &&
               std::chrono::steady_clock::now() < guard)
          std::this_thread::sleep_for(1ms);
        ASSERT_NE(read("calls.log").find("stop "), std::string::npos) << "never held";
      } else {
        process = start_and_wait_for(program, command, written, 0, "", with_faults(faults));
        std::this_thread::sleep_for(700ms);
      }
      test::interrupt(process, 2);
      const test::ProcessResult result = test::wait_process(process);
      EXPECT_EQ(result.exit_status, 130) << result.err;
      // Only whole files are left, and nothing of the tool's own, there and where the table
      // would have gone (a restore's tree, made for the large file alone, may be gone again).
      if (exists(written)) {
        for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / written)) {
          if (!entry.is_regular_file()) continue;
          EXPECT_LT(entry.file_size(), 1024u) << entry.path();
          EXPECT_NE(entry.path().filename().string().rfind(".cvx", 0), 0u) << entry.path();
        }
      }
      for (const auto& entry : stdfs::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".cvx", 0), 0u) << entry.path();
      EXPECT_FALSE(exists("t2.txt"));
      stdfs::remove_all(dir_ / written);
    }
  }
}

}  // namespace
}  // namespace e2e
