// corvanex-table update against a fresh gather: after each change to the tree, the update gives
// the stdout, exit status, table bytes and copies of corvanex run into an empty folder, and
// copies only what changed; interrupted anywhere, the same update run again finishes it.
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "e2e/harness.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <csignal>
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

class UpdateTest : public E2ETest {
 public:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    // Gathered as 1.txt a.txt, 2.txt b.txt, 3.jpg c.jpg, 4.txt sub\d.txt.
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
  }

  const Lines update_arguments = {"update", "t.txt", "*", "in", "out"};

  void gather() {
    ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
    // Not the gather's: an update leaves them alone, a copy's name or not.
    test::write_file(dir_ / "out/notes.md", "mine");
    test::write_file(dir_ / "out/99.txt", "mine too");
    mine_too_ = true;
    remember_copies();
  }
  // The copies as they are now, each held by a second name outside out/, so that no new copy can
  // be given the number of a file that is gone.
  void remember_copies() {
    old_ = copies();
    stdfs::remove_all(dir_ / "held");
    stdfs::create_directories(dir_ / "held");
    int held = 0;
    for (const auto& [path, name] : table_of(read("t.txt")))
      stdfs::create_hard_link(dir_ / "out" / name, dir_ / "held" / std::to_string(++held));
  }
  test::ProcessResult update(const test::Launch& launch = {}) const {
    return test::run_process(table_tool(), update_arguments, dir_.path(), launch);
  }
  test::RunningProcess start_update(const test::Launch& launch) const {
    return test::start_process(table_tool(), update_arguments, dir_.path(), dir_ / "capture",
                               launch);
  }

  // Each copy the table names: its source's relative path and the copy's identity.
  std::map<std::string, std::uint64_t> copies() const {
    std::map<std::string, std::uint64_t> found;
    for (const auto& [path, name] : table_of(read("t.txt")))
      found[path] = identity_of(dir_ / "out" / name);
    return found;
  }
  static std::uint64_t identity_of(const stdfs::path& file) {
#ifdef _WIN32
    static_cast<void>(file);
    return 0;
#else
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
#endif
  }

  // The update's result is what corvanex gives into an empty folder with the same arguments,
  // and the file of ours in out/ is as it was.
  void expect_as_fresh(const test::ProcessResult& updated) const {
    stdfs::remove_all(dir_ / "fresh");
    stdfs::create_directories(dir_ / "fresh");
    const test::ProcessResult fresh = run({"*", "../in", "out", "t.txt"}, "fresh");
    EXPECT_EQ(updated.out, fresh.out);
    // Messages name the copies' folder, which is another one for the fresh gather.
    std::string fresh_err = fresh.err;
    const std::string there = host_form((dir_ / "fresh/out").string());
    const std::string here = host_form((dir_ / "out").string());
    for (std::size_t at = fresh_err.find(there); at != std::string::npos;
         at = fresh_err.find(there, at + here.size()))
      fresh_err.replace(at, there.size(), here);
    EXPECT_EQ(updated.err, fresh_err);
    EXPECT_EQ(updated.exit_status, fresh.exit_status);
    EXPECT_EQ(read("t.txt"), read("fresh/t.txt"));
    Lines expected = listing("fresh/out");
    expected.push_back("notes.md");
    if (mine_too_) expected.push_back("99.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing("out"), expected);
    for (const std::string& name : listing("fresh/out"))
      EXPECT_EQ(read("out/" + name), read("fresh/out/" + name)) << name;
    EXPECT_EQ(read("out/notes.md"), "mine");
    if (mine_too_) {
      EXPECT_EQ(read("out/99.txt"), "mine too");
    }
    EXPECT_FALSE(exists("t.txt.update"));
  }

  // Each of `kept` is still the copy the gather made (renamed at most); each other file's copy
  // is new.
  void expect_reused(const std::set<std::string>& kept) const {
    if (test::on_windows()) return;  // no inode numbers to compare
    for (const auto& [path, identity] : copies()) {
      const auto old = old_.find(path);
      const bool same = old != old_.end() && old->second == identity;
      EXPECT_EQ(same, kept.count(path) != 0) << path;
    }
  }

  static void touch_later(const stdfs::path& file, int seconds) {
    stdfs::last_write_time(file, stdfs::last_write_time(file) + std::chrono::seconds(seconds));
  }

  std::map<std::string, std::uint64_t> old_;
  bool mine_too_ = false;  // out/99.txt, not the gather's, is there
};

struct Change {
  const char* what;
  std::function<void(const stdfs::path& root)> make;
  std::set<std::string> kept;
  int exit_status = 0;
};

TEST_F(UpdateTest, EachChangeGivesWhatAFreshGatherGivesAndCopiesOnlyWhatChanged) {
  const std::vector<Change> changes = {
      {"nothing changed", [](const stdfs::path&) {}, {"a.txt", "b.txt", "c.jpg", "sub\\d.txt"}},
      {"a file before the others: every number moves up",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         test::write_file(in / "0.txt", "new");
       },
       {"a.txt", "b.txt", "c.jpg", "sub\\d.txt"}},
      {"a file removed: every number after it moves down",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         stdfs::remove(in / "a.txt");
       },
       {"b.txt", "c.jpg", "sub\\d.txt"}},
      {"a source renamed: copies move onto names the old table gives others",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         stdfs::rename(in / "a.txt", in / "e.txt");
       },
       {"b.txt", "c.jpg", "sub\\d.txt"}},
      {"two sources swap their names",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         stdfs::rename(in / "a.txt", in / "x");
         stdfs::rename(in / "b.txt", in / "a.txt");
         stdfs::rename(in / "x", in / "b.txt");
         touch_later(in / "a.txt", 5);
       },
       {"c.jpg", "sub\\d.txt"}},
      {"the same size, another modification time",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         test::write_file(in / "b.txt", "in/B.txt");
         touch_later(in / "b.txt", 5);
       },
       {"a.txt", "c.jpg", "sub\\d.txt"}},
      {"another size",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         test::write_file(in / "c.jpg", "longer now");
       },
       {"a.txt", "b.txt", "sub\\d.txt"}},
      {"a new extension",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         test::write_file(in / "aa.png", "png");
       },
       {"a.txt", "b.txt", "c.jpg", "sub\\d.txt"}},
      {"a copy missing from the output folder",
       [](const stdfs::path& root) { stdfs::remove(root / "out/2.txt"); },
       {"a.txt", "c.jpg", "sub\\d.txt"}},
#ifndef _WIN32
      {"a pipe among the sources, which no run copies",
       [](const stdfs::path& root) { ASSERT_EQ(::mkfifo((root / "in/ab").c_str(), 0600), 0); },
       {"a.txt", "b.txt", "c.jpg", "sub\\d.txt"},
       3},
#endif
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    change.make(dir_.path());
    const test::ProcessResult updated = update();
    EXPECT_EQ(updated.exit_status, change.exit_status) << updated.err;
    expect_as_fresh(updated);
    expect_reused(change.kept);
  }
}

TEST_F(UpdateTest, WithNoTableItGathersAsARunDoes) {
  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  test::write_file(dir_ / "out/notes.md", "mine");
  expect_as_fresh(updated);
}

TEST_F(UpdateTest, ABadTableOrJournalIsRefusedAndNothingIsMoved) {
  gather();
  const std::string table = read("t.txt");
  test::write_file(dir_ / "t.txt", "a.txt\t1.txt\r\n..\\x\t2.txt\r\n");
  expect_refused(update(), "line 2 of table file");
  EXPECT_EQ(read("out/1.txt"), "in/a.txt");
  test::write_file(dir_ / "t.txt", table);
  test::write_file(dir_ / "t.txt.update", "something else\r\n");
  expect_refused(update(), "it is not one that an update wrote");
  EXPECT_EQ(listing("out"), (Lines{"1.txt", "2.txt", "3.jpg", "4.txt", "99.txt", "notes.md"}));
  EXPECT_EQ(read("t.txt"), table);
  stdfs::remove(dir_ / "t.txt.update");

  // A journal that the walk would gather: beside a table inside the input tree.
  ASSERT_EQ(run({"*.update", "in", "out2", "in/sub/t.txt"}).exit_status, 0);
  expect_refused(
      test::run_process(table_tool(), {"update", "in/sub/t.txt", "*.update", "in", "out2"},
                        dir_.path()),
      "would be one of the files this run gathers");
  EXPECT_FALSE(exists("in/sub/t.txt.update"));

#ifndef _WIN32
  // A table that cannot be read back.
  expect_refused(
      test::run_process(table_tool(), {"update", "/dev/stdout", "*", "in", "out"}, dir_.path()),
      "of an update must be a file");
#endif
}

#ifndef _WIN32
// Many sources, so that a slow read of each leaves time to stop the program on the way.
void many_sources(const stdfs::path& in) {
  for (int i = 0; i < 12; ++i)
    test::write_file(in / ("m" + std::to_string(10 + i) + ".txt"), "m" + std::to_string(i));
}

// Waits, at most `limit`, until `ready` or the process has ended.
void wait_for(const test::RunningProcess& process, const std::function<bool()>& ready,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = Clock::now() + limit;
  while (!ready() && !test::has_ended(process) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(UpdateTest, AGatherStoppedByCtrlCIsFinishedByUpdate) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  many_sources(dir_ / "in");
  const test::RunningProcess gathering = test::start_process(
      corvanex(), {"*", "in", "out", "t.txt"}, dir_.path(), dir_ / "capture",
      with_faults({"CORVANEX_FAULT_PATH=/in/m", "CORVANEX_FAULT_DELAY_MS=100"}));
  wait_for(gathering, [&] { return exists("out/6.txt"); });
  kill(gathering.pid, SIGINT);
  const test::ProcessResult stopped = test::wait_process(gathering);
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  const std::size_t made = table_of(read("t.txt")).size();
  ASSERT_GE(made, 5u);
  ASSERT_LT(made, 16u);
  test::write_file(dir_ / "out/notes.md", "mine");
  remember_copies();
  std::set<std::string> kept;
  for (const auto& [path, identity] : old_) kept.insert(path);

  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  expect_as_fresh(updated);
  expect_reused(kept);
}

// What a stopped update may leave: a table whose every line names its file's copy, as it is now
// or as it was gathered, and nothing else.
void expect_table_sound(const std::string& table,
                        const std::function<std::string(const std::string&)>& read,
                        const std::map<std::string, std::set<std::string>>& contents) {
  for (const auto& [path, name] : table_of(table)) {
    const std::string copy = read("out/" + name);
    const auto allowed = contents.find(path);
    ASSERT_NE(allowed, contents.end()) << path;
    EXPECT_EQ(allowed->second.count(copy), 1u) << path << " names " << name << ": " << copy;
  }
}

TEST_F(UpdateTest, AnUpdateStoppedAnywhereIsFinishedByTheSameUpdate) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  // Moments to stop at: as the journal appears, as the first copy is moved, while the changed
  // files are copied, and after a few fixed delays.
  struct Stop {
    const char* what;
    std::vector<int> signals;  // one run each, stopped as soon as it is ready
    std::function<bool(const stdfs::path& root)> ready;
    bool fewer_after = false;  // fewer files are taken after the stops
    // When the runs after the first are stopped, where not as `ready` tells.
    std::function<bool(const stdfs::path& root)> again = nullptr;
  };
  const auto journal = [](const stdfs::path& root) { return stdfs::exists(root / "t.txt.update"); };
  const auto moved = [](const stdfs::path& root) {
    std::error_code failed;
    for (const auto& entry : stdfs::directory_iterator(root / "out", failed))
      if (entry.path().filename().string().rfind(".cvxu", 0) == 0) return true;
    return false;
  };
  // A changed file's copy is made only once every copy has been moved.
  const auto copying = [](const stdfs::path& root) {
    std::error_code failed;
    for (const auto& entry : stdfs::directory_iterator(root / "out", failed))
      if (test::read_file(entry.path()).rfind("changed", 0) == 0) return true;
    return false;
  };
  const auto after = [](int ms) {
    const auto until = std::make_shared<Clock::time_point>();
    return [until, ms](const stdfs::path&) {
      if (*until == Clock::time_point()) *until = Clock::now() + std::chrono::milliseconds(ms);
      return Clock::now() >= *until;
    };
  };
  const std::vector<Stop> stops = {
      {"killed as the journal appears", {SIGKILL}, journal},
      {"killed as a copy is moved", {SIGKILL}, moved},
      {"killed while copying", {SIGKILL}, copying},
      {"killed after 300 ms", {SIGKILL}, after(300)},
      {"killed after 700 ms", {SIGKILL}, after(700)},
      {"Ctrl-C while copying", {SIGINT}, copying},
      {"Ctrl-C as a copy is moved", {SIGINT}, moved},
      {"killed while copying, three times", {SIGKILL, SIGKILL, SIGKILL}, copying},
      {"Ctrl-C while copying, twice", {SIGINT, SIGINT}, copying},
      {"killed while copying, then the tree loses files", {SIGKILL}, copying, true},
      {"Ctrl-C while copying, then the tree loses files", {SIGINT}, copying, true},
      {"killed, then Ctrl-C, then the tree loses files", {SIGKILL, SIGINT}, copying, true},
      // The second places less than the first had: what the first placed beyond is neither
      // the second's table's nor foreign.
      {"killed late, then Ctrl-C early, then the tree loses files",
       {SIGKILL, SIGINT},
       after(700),
       true,
       after(200)},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.what);
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove(dir_ / "t.txt");
    stdfs::remove(dir_ / "t.txt.update");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    many_sources(dir_ / "in");
    gather();
    std::map<std::string, std::set<std::string>> contents;
    for (const auto& [path, name] : table_of(read("t.txt")))
      contents[path].insert(read("out/" + name));
    // A file before all others renumbers each; the m files are copied again, slowly.
    test::write_file(dir_ / "in/0.txt", "first");
    contents["0.txt"].insert("first");
    for (int i = 0; i < 12; ++i) {
      const std::string name = "m" + std::to_string(10 + i) + ".txt";
      test::write_file(dir_ / "in" / name, "changed " + std::to_string(i));
      contents[name].insert("changed " + std::to_string(i));
    }

    for (std::size_t run = 0; run < stop.signals.size(); ++run) {
      const auto& ready = run == 0 || !stop.again ? stop.ready : stop.again;
      const test::RunningProcess updating =
          start_update(with_faults({"CORVANEX_FAULT_PATH=/in/m", "CORVANEX_FAULT_DELAY_MS=60"}));
      wait_for(updating, [&] { return ready(dir_.path()); });
      kill(updating.pid, stop.signals[run]);
      static_cast<void>(test::wait_process(updating));
      expect_table_sound(
          read("t.txt"), [&](const std::string& relative) { return read(relative); }, contents);
    }

    if (stop.fewer_after)
      for (int i = 6; i < 12; ++i)
        stdfs::remove(dir_ / "in" / ("m" + std::to_string(10 + i) + ".txt"));
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
    // A Ctrl-C leaves each unchanged file's copy placed or waiting: none is copied again.
    if (stop.signals == std::vector<int>{SIGINT})
      expect_reused({"a.txt", "b.txt", "c.jpg", "sub\\d.txt"});
  }
}
#endif

}  // namespace
}  // namespace e2e
