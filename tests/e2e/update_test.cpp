// corvanex-table update against a fresh gather: after each change to the tree, the update gives
// the stdout, exit status, table bytes and copies of corvanex run into an empty folder, and
// copies only what changed; interrupted anywhere, the same update run again finishes it.
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

#ifdef _WIN32
#include <windows.h>
#else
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
    test::write_file(dir_ / "out/9999.txt", "mine too");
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
      if (stdfs::exists(dir_ / "out" / name))
        stdfs::create_hard_link(dir_ / "out" / name, dir_ / "held" / std::to_string(++held));
  }
  test::ProcessResult update(const test::Launch& launch = {}) const {
    return test::run_process(table_tool(), update_arguments, dir_.path(), launch);
  }
  // The update through the test program, which tells what the copy engine counted.
  struct Counted {
    test::ProcessResult result;
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;
  };
  Counted counted_update(const test::Launch& launch = {}) const {
    Lines arguments = {"4,update,counts=counts.txt"};
    arguments.insert(arguments.end(), update_arguments.begin(), update_arguments.end());
    Counted counted{test::run_process(corvanex_with_workers(), arguments, dir_.path(), launch)};
    std::istringstream(read("counts.txt")) >> counted.copies >> counted.bytes;
    return counted;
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
    const HANDLE handle = CreateFileW(file.wstring().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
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
    if (mine_too_) expected.push_back("9999.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing("out"), expected);
    for (const std::string& name : listing("fresh/out")) {
      EXPECT_EQ(read("out/" + name), read("fresh/out/" + name)) << name;
      EXPECT_EQ(stdfs::status(dir_ / "out" / name).permissions(),
                stdfs::status(dir_ / "fresh/out" / name).permissions())
          << name;
    }
    EXPECT_EQ(read("out/notes.md"), "mine");
    if (mine_too_) {
      EXPECT_EQ(read("out/9999.txt"), "mine too");
    }
    EXPECT_FALSE(exists("t.txt.update"));
  }

  // Each of `kept` is still the copy the gather made (renamed at most); each other file's copy
  // is new.
  void expect_reused(const std::set<std::string>& kept) const {
    for (const auto& [path, identity] : copies()) {
      const auto old = old_.find(path);
      const bool same = old != old_.end() && old->second == identity;
      EXPECT_EQ(same, kept.count(path) != 0) << path;
    }
  }
  // The copy engine copied the files not `kept` that have a copy now, and their bytes alone.
  void expect_copied(const Counted& counted, const std::set<std::string>& kept) const {
    std::uint64_t copies = 0, bytes = 0;
    for (const auto& [path, name] : table_of(read("t.txt"))) {
      if (kept.count(path) != 0) continue;
      ++copies;
      bytes += stdfs::file_size(dir_ / "out" / name);
    }
    EXPECT_EQ(counted.copies, copies);
    EXPECT_EQ(counted.bytes, bytes);
  }
  // Every file and folder below the temporary folder writable again, so that it can be removed.
  void writable_again() const {
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_.path()))
      stdfs::permissions(entry.path(), stdfs::perms::owner_write, stdfs::perm_options::add);
  }

  static void touch_later(const stdfs::path& file, int seconds) {
    stdfs::last_write_time(file, stdfs::last_write_time(file) + std::chrono::seconds(seconds));
  }

  std::map<std::string, std::uint64_t> old_;
  bool mine_too_ = false;  // out/9999.txt, not the gather's, is there
};

struct Change {
  const char* what;
  std::function<void(const stdfs::path& root)> make;
  std::set<std::string> kept;
  int exit_status = 0;
  // The renames of copies (through the fault library's log, where it reaches the program): each
  // copy kept at its number is not touched, one that moves is renamed.
  int renames = -1;  // not counted
};

TEST_F(UpdateTest, EachChangeGivesWhatAFreshGatherGivesAndCopiesOnlyWhatChanged) {
  const std::set<std::string> all = {"a.txt", "b.txt", "c.jpg", "sub\\d.txt"};
  const std::vector<Change> changes = {
      {"nothing changed", [](const stdfs::path&) {}, all, 0, 0},
      // a.txt's copy by its temporary (the old table names 2.txt), the others straight on to
      // numbers it does not name (3.txt, 4.jpg, 5.txt), and 0.txt's new copy from its own.
      {"a file before the others: every number moves up",
       [](const stdfs::path& root) { test::write_file(root / "in/0.txt", "new"); }, all, 0, 6},
      {"a file removed: every number after it moves down",
       [](const stdfs::path& root) { stdfs::remove(root / "in/a.txt"); },
       {"b.txt", "c.jpg", "sub\\d.txt"}},
      // c.jpg's old copy, 3.jpg, is a number no file has now.
      {"a file removed and a later one changed: its number moves down",
       [](const stdfs::path& root) {
         stdfs::remove(root / "in/a.txt");
         test::write_file(root / "in/c.jpg", "longer now");
       },
       {"b.txt", "sub\\d.txt"}},
      {"a source renamed: copies move onto names the old table gives others",
       [](const stdfs::path& root) { stdfs::rename(root / "in/a.txt", root / "in/e.txt"); },
       {"b.txt", "c.jpg", "sub\\d.txt"}},
      {"a folder renamed: its files are new paths, after the others now",
       [](const stdfs::path& root) { stdfs::rename(root / "in/sub", root / "in/alt"); },
       {"a.txt", "b.txt", "c.jpg"}},
      {"a folder renamed to come first: its files are new paths, and every number moves",
       [](const stdfs::path& root) {
         stdfs::rename(root / "in/sub", root / "in/0");
         test::write_file(root / "in/0.txt", "new");
       },
       {"a.txt", "b.txt", "c.jpg"}},
      // The old table numbered them the other way round (as a gather of another order would):
      // 1.txt is a.txt's copy's number now and 2.txt b.txt's, a cycle, and nothing is copied.
      {"two unchanged files swap their numbers",
       [](const stdfs::path& root) {
         const stdfs::path out = root / "out";
         stdfs::rename(out / "1.txt", out / "x");
         stdfs::rename(out / "2.txt", out / "1.txt");
         stdfs::rename(out / "x", out / "2.txt");
         std::string table = test::read_file(root / "t.txt");
         table.replace(table.find("a.txt\t1.txt"), 11, "a.txt\t2.txt");
         table.replace(table.find("b.txt\t2.txt"), 11, "b.txt\t1.txt");
         test::write_file(root / "t.txt", table);
       },
       all, 0, 4},
      {"two sources swap their names",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         stdfs::rename(in / "a.txt", in / "x");
         stdfs::rename(in / "b.txt", in / "a.txt");
         stdfs::rename(in / "x", in / "b.txt");
         // Written within one tick of the clock, they may have had one time: the quick check
         // would take each for the other.
         touch_later(in / "a.txt", 5);
         touch_later(in / "b.txt", 7);
       },
       {"c.jpg", "sub\\d.txt"}},
      {"the same size, another modification time",
       [](const stdfs::path& root) {
         const stdfs::path in = root / "in";
         test::write_file(in / "b.txt", "in/B.txt");
         touch_later(in / "b.txt", 5);
       },
       {"a.txt", "c.jpg", "sub\\d.txt"},
       0,
       1},
      {"the same size and time, other permissions",
       [](const stdfs::path& root) {
         stdfs::permissions(root / "in/b.txt", stdfs::perms::owner_write,
                            stdfs::perm_options::remove);
       },
       {"a.txt", "c.jpg", "sub\\d.txt"}},
      {"another size",
       [](const stdfs::path& root) { test::write_file(root / "in/c.jpg", "longer now"); },
       {"a.txt", "b.txt", "sub\\d.txt"}},
      {"a new extension",
       [](const stdfs::path& root) { test::write_file(root / "in/aa.png", "png"); }, all},
      {"an existing file's extension changed: a new path",
       [](const stdfs::path& root) { stdfs::rename(root / "in/b.txt", root / "in/b.png"); },
       {"a.txt", "c.jpg", "sub\\d.txt"}},
      {"a copy missing from the output folder",
       [](const stdfs::path& root) { stdfs::remove(root / "out/2.txt"); },
       {"a.txt", "c.jpg", "sub\\d.txt"}},
#ifndef _WIN32
      {"a pipe among the sources, which no run copies",
       [](const stdfs::path& root) { ASSERT_EQ(::mkfifo((root / "in/ab").c_str(), 0600), 0); }, all,
       3},
#endif
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    writable_again();
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    change.make(dir_.path());
    remember_copies();
    const std::string log = (dir_ / "calls.log").string();
    stdfs::remove(log);
    const bool logged = change.renames >= 0 && faults_work();
    const Counted updated =
        counted_update(logged ? with_faults({"CORVANEX_FAULT_LOG=" + log}) : test::Launch{});
    EXPECT_EQ(updated.result.exit_status, change.exit_status) << updated.result.err;
    expect_as_fresh(updated.result);
    expect_reused(change.kept);
    expect_copied(updated, change.kept);
    if (logged) {
      const std::string out = (dir_ / "out").string() + "/";
      int renames = 0;
      for (const std::string& call : lines_of(test::read_file(log)))
        renames += call.rfind("rename " + out, 0) == 0 ? 1 : 0;
      EXPECT_EQ(renames, change.renames) << test::read_file(log);
    }
  }
  writable_again();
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
  EXPECT_EQ(listing("out"), (Lines{"1.txt", "2.txt", "3.jpg", "4.txt", "9999.txt", "notes.md"}));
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

// Stopping a run on the way, each platform its own way. On Linux the fault library slows each
// read of an m file and a signal stops the program. On Windows nothing slows it: Wine spends
// a millisecond or more on each copy and each move of an update, so many m files keep the
// update going for a second or more, long enough for a test polling every millisecond to stop
// it on the way; the program runs in a console of its own, which takes a Ctrl-C as a user's key
// would.
enum class Stop { kill, ctrl_c };

#ifdef _WIN32
constexpr int many = 600;
// The fixed delays as they are: the whole update takes more than a second here (its checks,
// moves and copies made by several workers at once), so that 300 and 700 ms fall among them,
// before the end.
constexpr double pace = 1;

bool can_stop_on_the_way() {
  return true;
}

test::RunningProcess start_slowed(const std::string& program, const Lines& arguments,
                                  const stdfs::path& folder, int) {
  stdfs::create_directories(folder / "capture");
  test::Launch launch;
  launch.own_console = true;
  return test::start_process(program, arguments, folder, folder / "capture", launch);
}

// A kill ends the process with the status a SIGKILL gives on Linux.
void kill_now(const test::RunningProcess& process) {
  TerminateProcess(process.handle, 137);
  WaitForSingleObject(process.handle, 60000);
}
#else
constexpr int many = 12;
// The update of `many` slowed copies takes some 200 ms here (the pool grows for copies that
// wait): the fixed delays shrink to fall among its steps, not after its end.
constexpr double pace = 0.2;

bool can_stop_on_the_way() {
  return faults_work();
}

test::RunningProcess start_slowed(const std::string& program, const Lines& arguments,
                                  const stdfs::path& folder, int delay_ms) {
  return test::start_process(program, arguments, folder, folder / "capture",
                             with_faults({"CORVANEX_FAULT_PATH=/in/m",
                                          "CORVANEX_FAULT_DELAY_MS=" + std::to_string(delay_ms)}));
}

void kill_now(const test::RunningProcess& process) {
  kill(process.pid, SIGKILL);
}
#endif

void stop(const test::RunningProcess& process, Stop how) {
  if (how == Stop::kill)
    kill_now(process);
  else
    test::interrupt(process);
}

#ifdef _WIN32
// The first bytes of a file, read through a handle that lets the program rename or remove it
// meanwhile: a plain read would stop its moves with a sharing violation.
std::string peek(const stdfs::path& file) {
  const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  char buffer[64];
  DWORD got = 0;
  if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) got = 0;
  CloseHandle(handle);
  return std::string(buffer, got);
}
#else
std::string peek(const stdfs::path& file) {
  return test::read_file(file);
}
#endif

std::string source_name(int i) {
  return "m" + std::to_string(10 + i) + ".txt";
}

// Many sources, so that the program is on the way long enough to be stopped there.
void many_sources(const stdfs::path& in) {
  for (int i = 0; i < many; ++i) test::write_file(in / source_name(i), "m" + std::to_string(i));
}

// Waits, at most `limit`, until `ready` or the process has ended.
void wait_for(const test::RunningProcess& process, const std::function<bool()>& ready,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = Clock::now() + limit;
  while (!ready() && !test::has_ended(process) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(UpdateTest, AGatherStoppedByCtrlCIsFinishedByUpdate) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  many_sources(dir_ / "in");
  const test::RunningProcess gathering =
      start_slowed(corvanex(), {"*", "in", "out", "t.txt"}, dir_.path(), 100);
  wait_for(gathering, [&] { return exists("out/6.txt"); });
  stop(gathering, Stop::ctrl_c);
  const test::ProcessResult stopped = test::wait_process(gathering);
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  const std::size_t made = table_of(read("t.txt")).size();
  ASSERT_GE(made, 5u);
  ASSERT_LT(made, std::size_t{4 + many});
  test::write_file(dir_ / "out/notes.md", "mine");
  remember_copies();
  std::set<std::string> kept;
  for (const auto& [path, identity] : old_) kept.insert(path);

  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  expect_as_fresh(updated);
  expect_reused(kept);
}

// What a stopped update may leave: the old table, each of whose lines names its file's copy as
// it was gathered or a missing one; or a table of its own, each of whose lines names a copy
// with its source's bytes now or a missing one. Never a line naming a copy with other content.
void expect_table_sound(const std::string& table, const std::string& old_table,
                        const std::function<std::string(const std::string&)>& read,
                        const std::function<bool(const std::string&)>& exists,
                        const std::map<std::string, std::string>& gathered,
                        const std::map<std::string, std::string>& sources) {
  const bool old = table == old_table;
  for (const auto& [path, name] : table_of(table)) {
    if (!exists("out/" + name)) continue;
    const std::map<std::string, std::string>& contents = old ? gathered : sources;
    const auto expected = contents.find(path);
    ASSERT_NE(expected, contents.end()) << path;
    EXPECT_EQ(read("out/" + name), expected->second)
        << (old ? "the old table: " : "a new table: ") << path << " names " << name;
  }
}

TEST_F(UpdateTest, AnUpdateStoppedAnywhereIsFinishedByTheSameUpdate) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  // Moments to stop at: as the journal appears, as the first copy is moved, while the changed
  // files are copied, and after a few fixed delays.
  // Made as each run starts, before the program does: whether it is ready to be stopped.
  using Ready = std::function<std::function<bool()>(const stdfs::path& root)>;
  struct Moment {
    const char* what;
    std::vector<Stop> stops;  // one run each, stopped as soon as it is ready
    Ready ready;
    bool fewer_after = false;  // fewer files are taken after the stops
    // When the runs after the first are stopped, where not as `ready` tells.
    Ready again = nullptr;
  };
  const Ready journal = [](const stdfs::path& root) {
    return [root] { return stdfs::exists(root / "t.txt.update"); };
  };
  const Ready moved = [](const stdfs::path& root) {
    return [root] {
      std::error_code failed;
      for (const auto& entry : stdfs::directory_iterator(root / "out", failed))
        if (entry.path().filename().string().rfind(".cvxu", 0) == 0) return true;
      return false;
    };
  };
  // A changed file's copy, at its number or at the temporary (".cvxu<n>+") it waits at for the
  // table: one that this run made, at a name that held none as it began (a run after a stopped
  // one finds those of the stopped one, and a Ctrl-C before the program watches for it would be
  // lost on Windows). The other temporaries hold old copies: not read, so that a poll takes
  // little time in a big folder.
  const Ready copying = [](const stdfs::path& root) {
    const auto changed = [root] {
      std::set<std::string> found;
      std::error_code failed;
      for (const auto& entry : stdfs::directory_iterator(root / "out", failed)) {
        const std::string name = entry.path().filename().string();
        const bool old_copy = name.rfind(".cvxu", 0) == 0 && name.find('+') == std::string::npos;
        if (!old_copy && peek(entry.path()).rfind("changed", 0) == 0) found.insert(name);
      }
      return found;
    };
    return [changed, before = changed()] {
      const std::set<std::string> now = changed();
      return std::any_of(now.begin(), now.end(),
                         [&](const std::string& name) { return before.count(name) == 0; });
    };
  };
  const auto after = [](int ms) -> Ready {
    return [ms](const stdfs::path&) {
      const auto until =
          Clock::now() + std::chrono::milliseconds(static_cast<long long>(ms * pace));
      return [until] { return Clock::now() >= until; };
    };
  };
  const std::vector<Moment> moments = {
      {"killed as the journal appears", {Stop::kill}, journal},
      {"killed as a copy is moved", {Stop::kill}, moved},
      {"killed while copying", {Stop::kill}, copying},
      {"killed after 300 ms", {Stop::kill}, after(300)},
      {"killed after 700 ms", {Stop::kill}, after(700)},
      {"Ctrl-C while copying", {Stop::ctrl_c}, copying},
      {"Ctrl-C as a copy is moved", {Stop::ctrl_c}, moved},
      {"killed while copying, three times", {Stop::kill, Stop::kill, Stop::kill}, copying},
      {"Ctrl-C while copying, twice", {Stop::ctrl_c, Stop::ctrl_c}, copying},
      {"killed while copying, then the tree loses files", {Stop::kill}, copying, true},
      {"Ctrl-C while copying, then the tree loses files", {Stop::ctrl_c}, copying, true},
      {"killed, then Ctrl-C, then the tree loses files", {Stop::kill, Stop::ctrl_c}, copying, true},
      // The second places less than the first had: what the first placed beyond is neither
      // the second's table's nor foreign.
      {"killed late, then Ctrl-C early, then the tree loses files",
       {Stop::kill, Stop::ctrl_c},
       after(700),
       true,
       after(200)},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove(dir_ / "t.txt");
    stdfs::remove(dir_ / "t.txt.update");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    many_sources(dir_ / "in");
    gather();
    const std::string old_table = read("t.txt");
    std::map<std::string, std::string> gathered, sources;
    for (const auto& [path, name] : table_of(old_table)) gathered[path] = read("out/" + name);
    sources = gathered;
    // A file before all others renumbers each; the m files are copied again, slowly.
    test::write_file(dir_ / "in/0.txt", "first");
    sources["0.txt"] = "first";
    for (int i = 0; i < many; ++i) {
      const std::string name = source_name(i);
      test::write_file(dir_ / "in" / name, "changed " + std::to_string(i));
      sources[name] = "changed " + std::to_string(i);
    }

    for (std::size_t run = 0; run < moment.stops.size(); ++run) {
      const auto ready = (run == 0 || !moment.again ? moment.ready : moment.again)(dir_.path());
      const test::RunningProcess updating =
          start_slowed(table_tool(), update_arguments, dir_.path(), 60);
      wait_for(updating, ready);
      const bool running = !test::has_ended(updating);
      stop(updating, moment.stops[run]);
      const test::ProcessResult stopped = test::wait_process(updating);
      // Nothing but the tree's size keeps a Windows run going: one that had ended before its
      // stop tells that the tree is too small for this machine, and the moment went untested.
      if (test::on_windows()) {
        EXPECT_TRUE(running) << "run " << run << " ended before its stop";
        EXPECT_EQ(stopped.exit_status, moment.stops[run] == Stop::kill ? 137 : 130) << stopped.err;
      }
      expect_table_sound(
          read("t.txt"), old_table, [&](const std::string& relative) { return read(relative); },
          [&](const std::string& relative) { return exists(relative); }, gathered, sources);
    }

    if (moment.fewer_after)
      for (int i = many / 2; i < many; ++i) stdfs::remove(dir_ / "in" / source_name(i));
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
    // A Ctrl-C leaves each unchanged file's copy placed or waiting: none is copied again.
    if (moment.stops == std::vector<Stop>{Stop::ctrl_c})
      expect_reused({"a.txt", "b.txt", "c.jpg", "sub\\d.txt"});
  }
}

// An update stopped by Ctrl-C before its walk reached the numbers of some old copies leaves them
// at their numbers, which its table does not give; the next one starts over from that table and
// still reuses them. One copy worker, so that the walk waits for the slow copies and stops early.
TEST_F(UpdateTest, OldCopiesAnUpdateStoppedBeforeReachingAreReusedByTheNext) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  // Under Wine, with no delay, enough that the walk is still far from the last old copy's number
  // when the stop comes.
  const int sources = test::on_windows() ? 400 : 150;
  for (int i = 0; i < sources; ++i)
    test::write_file(dir_ / "in" / source_name(i), "m" + std::to_string(i));
  gather();
  const std::string last = table_of(read("t.txt")).back().second;  // sub\d.txt's copy
  ASSERT_EQ(read("out/" + last), "in/sub/d.txt");
  test::write_file(dir_ / "in/0.txt", "first");
  for (int i = 0; i < sources; ++i)
    test::write_file(dir_ / "in" / source_name(i), "changed " + std::to_string(i));
  remember_copies();

  Lines arguments = {"1,update"};
  arguments.insert(arguments.end(), update_arguments.begin(), update_arguments.end());
  const test::RunningProcess updating =
      start_slowed(corvanex_with_workers(), arguments, dir_.path(), 10);
  wait_for(updating, [&] { return exists("out/.cvxu1+6.txt"); });
  test::interrupt(updating);
  const test::ProcessResult stopped = test::wait_process(updating);
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  ASSERT_TRUE(exists("t.txt.update"));
  // Not reached, and not a number its table gives: left where it was.
  EXPECT_EQ(read("out/" + last), "in/sub/d.txt");
  EXPECT_LT(table_of(read("t.txt")).size(), static_cast<std::size_t>(sources));

  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  expect_as_fresh(updated);
  expect_reused({"a.txt", "b.txt", "c.jpg", "sub\\d.txt"});
}

}  // namespace
}  // namespace e2e
