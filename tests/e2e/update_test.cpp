// corvanex-table update against a fresh gather: after each change to the tree, the update gives
// the stdout, exit status, table bytes and copies of corvanex run into an empty folder, and
// copies only what changed; interrupted anywhere, the same update run again finishes it.
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "support/small_disk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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

  // The update's closing summary: each count by its label ("Copied", "Moved", "Kept",
  // "Removed", "Bytes copied"); `rest` is what came before it.
  static std::map<std::string, std::uint64_t> summary_of(const std::string& out,
                                                         std::string* rest = nullptr) {
    std::map<std::string, std::uint64_t> counts;
    const std::size_t at = out.rfind("Copied: ");
    if (rest != nullptr) *rest = at == std::string::npos ? out : out.substr(0, at);
    if (at == std::string::npos) return counts;
    for (const std::string& line : lines_of(out.substr(at))) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos)
        counts[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
    }
    return counts;
  }
  // The journals of updates beside the tables here.
  Lines journals(const std::string& folder = ".") const {
    Lines found;
    for (const std::string& name : listing(folder))
      if (name.rfind(".cvxj-", 0) == 0) found.push_back(name);
    return found;
  }

  // The update's result is what corvanex gives into an empty folder with the same arguments
  // (its closing summary aside), and the file of ours in out/ is as it was.
  void expect_as_fresh(const test::ProcessResult& updated, const std::string& mask = "*") const {
    stdfs::remove_all(dir_ / "fresh");
    stdfs::create_directories(dir_ / "fresh");
    const test::ProcessResult fresh = run({mask, "../in", "out", "t.txt"}, "fresh");
    std::string before_summary;
    const auto counts = summary_of(updated.out, &before_summary);
    EXPECT_EQ(before_summary, fresh.out);
    EXPECT_EQ(counts.size(), 5u) << updated.out;
    // Messages name the copies' folder: the gather by its absolute path, the update as it was
    // typed, as corvanex-table names every path.
    std::string fresh_err = fresh.err;
    const std::string there = host_form((dir_ / "fresh/out").string());
    const std::string here = host_form("out");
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
    EXPECT_EQ(journals(), Lines{});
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

  // What `planned` (update --plan) told is what `updated` did: its error lines (the plan words
  // a file it could not copy its own way, and the update's closing words are its own), its exit
  // status and its summary; and where the update moved and removed nothing, the plan has no line
  // to move or remove.
  static void expect_plan_told(const test::ProcessResult& planned,
                               const test::ProcessResult& updated) {
    const auto errors = [](const std::string& err, const std::string& tail) {
      Lines found;
      for (std::string line : lines_of(err)) {
        const std::size_t at = line.find(tail);
        if (at != std::string::npos) line.erase(at);
        if (line.rfind("Error: a run would not copy ", 0) == 0 ||
            line.rfind("Error: cannot copy ", 0) == 0)
          line = line.substr(line.rfind(": "));  // its reason
        found.push_back(line);
      }
      return found;
    };
    EXPECT_EQ(errors(planned.err, "; the update would move or remove nothing"),
              errors(updated.err, "; nothing was moved or removed"));
    EXPECT_EQ(planned.exit_status, updated.exit_status) << planned.err;
    const auto counts = summary_of(updated.out);
    EXPECT_EQ(summary_of(planned.out), counts) << planned.out;
    if (counts.at("Moved") != 0 || counts.at("Removed") != 0) return;
    for (const std::string& line : lines_of(planned.out)) {
      EXPECT_TRUE(line.rfind("Move: ", 0) != 0 && line.rfind("Remove: ", 0) != 0) << line;
    }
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
      // One rename for each old copy, from its free end (4.txt to 5.txt first), and one for
      // 0.txt's new copy from its temporary.
      {"a file before the others: every number moves up",
       [](const stdfs::path& root) { test::write_file(root / "in/0.txt", "new"); }, all, 0, 5},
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
      // 1.txt is a.txt's copy's number now and 2.txt b.txt's, a cycle through one temporary,
      // and nothing is copied.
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
       all, 0, 3},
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
    // The dry run first: it changes nothing, and tells what the update then does.
    const std::string table = read("t.txt");
    const Lines before = listing("out");
    Lines planning = update_arguments;
    planning.insert(planning.begin() + 1, "--plan");
    const test::ProcessResult planned = test::run_process(table_tool(), planning, dir_.path());
    EXPECT_EQ(planned.exit_status, change.exit_status) << planned.err;
    EXPECT_EQ(read("t.txt"), table);
    EXPECT_EQ(listing("out"), before);
    EXPECT_EQ(journals(), Lines{});
    const std::string log = (dir_ / "calls.log").string();
    stdfs::remove(log);
    const bool logged = change.renames >= 0 && faults_work();
    const Counted updated =
        counted_update(logged ? with_faults({"CORVANEX_FAULT_LOG=" + log}) : test::Launch{});
    EXPECT_EQ(updated.result.exit_status, change.exit_status) << updated.result.err;
    expect_as_fresh(updated.result);
    expect_reused(change.kept);
    expect_copied(updated, change.kept);
    // The summary tells what the engine did, and each reused copy once.
    const auto counts = summary_of(updated.result.out);
    EXPECT_EQ(counts.at("Copied"), updated.copies);
    EXPECT_EQ(counts.at("Bytes copied"), updated.bytes);
    EXPECT_EQ(counts.at("Kept") + counts.at("Moved"), change.kept.size());
    EXPECT_EQ(summary_of(planned.out), counts) << planned.out;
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

// The journal's name beside a table named `table`: a digest of the name (FNV-1a, 64 bits).
std::string journal_of(const std::string& table) {
  std::uint64_t digest = 14695981039346656037u;
  for (const char c : table) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211u;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return ".cvxj-" + std::string(text);
}

// A table that is not in place, a new name or a mistyped one, over an earlier gather's copies:
// no update could place a copy at their numbers, nor take them; and standard input is no table
// an update can read back. Each is refused, plan and update alike, before anything is made.
TEST_F(UpdateTest, ATableNotInPlaceOverEarlierCopiesOrStandardInputIsRefused) {
  gather();
  const std::string table = read("t.txt");
  const Lines copies = listing("out");
  const struct {
    const char* table;
    const char* refusal;
  } cases[] = {
      {"t2.txt",
       "Error: output directory out holds copies, 1.txt the first, that no table names; nothing "
       "was changed: give the table file of the run that made them, or gather into it with "
       "corvanex\n"},
      {"-", "Error: the table file - of an update must be a file, which it reads back\n"},
  };
  for (const auto& c : cases) {
    for (const bool plan : {false, true}) {
      SCOPED_TRACE(std::string(c.table) + (plan ? ", plan" : ""));
      Lines arguments = {"update", c.table, "*", "in", "out"};
      if (plan) arguments.insert(arguments.begin() + 1, "--plan");
      const test::ProcessResult result = test::run_process(table_tool(), arguments, dir_.path());
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, test::console_text(c.refusal));
      EXPECT_FALSE(exists(c.table));
      EXPECT_EQ(listing("out"), copies);
      EXPECT_EQ(read("t.txt"), table);
      EXPECT_EQ(journals(), Lines{});
    }
  }
}

TEST_F(UpdateTest, ABadTableOrJournalIsRefusedAndNothingIsMoved) {
  gather();
  const std::string table = read("t.txt");
  const Lines copies = {"1.txt", "2.txt", "3.jpg", "4.txt", "9999.txt", "notes.md"};
  test::write_file(dir_ / "t.txt", "a.txt\t1.txt\r\n..\\x\t2.txt\r\n");
  expect_refused(update(), "line 2 of table file t.txt");
  EXPECT_EQ(read("out/1.txt"), "in/a.txt");
  test::write_file(dir_ / "t.txt", table);
  // A file of someone else's at the journal's name: left as it is, and said so.
  const std::string journal = journal_of("t.txt");
  test::write_file(dir_ / journal, "something else\r\n");
  expect_refused(update(), "is not one that an update wrote; it is left as it is");
  EXPECT_EQ(read(journal), "something else\r\n");
  EXPECT_EQ(listing("out"), copies);
  EXPECT_EQ(read("t.txt"), table);
  stdfs::remove(dir_ / journal);
#ifndef _WIN32
  // A link at the journal's name is not written through, dangling or not.
  stdfs::create_directories(dir_ / "elsewhere");
  stdfs::create_symlink("elsewhere/planted", dir_ / journal);
  expect_refused(update(), "is taken by a link or a folder");
  EXPECT_FALSE(exists("elsewhere/planted"));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / journal));
  EXPECT_EQ(listing("out"), copies);
  stdfs::remove(dir_ / journal);
#endif

  // A journal that the walk would gather: beside a table inside the input tree.
  ASSERT_EQ(run({".cvx*", "in", "out2", "in/sub/t.txt"}).exit_status, 0);
  expect_refused(test::run_process(table_tool(), {"update", "in/sub/t.txt", ".cvx*", "in", "out2"},
                                   dir_.path()),
                 "would be one of the files this run gathers");
  EXPECT_EQ(journals("in/sub"), Lines{});

#ifndef _WIN32
  // A table that cannot be read back.
  expect_refused(
      test::run_process(table_tool(), {"update", "/dev/stdout", "*", "in", "out"}, dir_.path()),
      "of an update must be a file");
#endif
}

// Files of the user's in the output folder with names like an update's temporaries, or the
// journal's, are never removed nor replaced: an update makes its own only at free names.
TEST_F(UpdateTest, FilesNamedLikeTheUpdatesOwnAreLeftAlone) {
  gather();
  const Lines mine = {
      ".cvxu1-1.txt", ".cvxu1+1.txt", ".cvxt-0000000000000000-1.txt", journal_of("t.txt") + "x",
      ".cvxj-",       "1.txt.update"};
  for (const std::string& name : mine) test::write_file(dir_ / "out" / name, "mine: " + name);
  test::write_file(dir_ / "in/0.txt", "new");
  stdfs::remove(dir_ / "in/b.txt");
  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  for (const std::string& name : mine) EXPECT_EQ(read("out/" + name), "mine: " + name);
  for (const std::string& name : mine) stdfs::remove(dir_ / "out" / name);
  expect_as_fresh(updated);

  // One at a number the new table gives (sub\d.txt's, 5.txt, once 0.txt comes first): not
  // replaced; that copy stays where it is, and the table names it there.
  test::write_file(dir_ / "in/b.txt", "in/b.txt");
  stdfs::remove(dir_ / "in/0.txt");
  stdfs::remove_all(dir_ / "out");
  gather();
  test::write_file(dir_ / "out/5.txt", "mine");
  test::write_file(dir_ / "in/0.txt", "new");
  const test::ProcessResult blocked = update();
  EXPECT_EQ(blocked.exit_status, 3) << blocked.err;
  EXPECT_NE(blocked.err.find(" to 5.txt: "), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.err.find("(a file this update did not make is there)"), std::string::npos)
      << blocked.err;
  EXPECT_NE(blocked.err.find("; the table names it where it is"), std::string::npos) << blocked.err;
  EXPECT_EQ(read("out/5.txt"), "mine");
  EXPECT_EQ(table_of(read("t.txt")).back(),
            (std::pair<std::string, std::string>{"sub\\d.txt", "4.txt"}));
  const test::ProcessResult verified = test::run_process(
      table_tool(), {"verify", "--ignore-extra", "t.txt", "in", "out"}, dir_.path());
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_NE(blocked.err.find("1 copy is not at its number; the table names each where it is"),
            std::string::npos)
      << blocked.err;

  // One at the number a new file gets (sub\zz.txt's, 6.txt): its copy waits under a temporary,
  // and the update says what would let it take its number.
  stdfs::remove(dir_ / "out/5.txt");
  ASSERT_EQ(update().exit_status, 0);
  test::write_file(dir_ / "out/6.txt", "mine");
  test::write_file(dir_ / "in/sub/zz.txt", "new");
  const test::ProcessResult waits = update();
  EXPECT_EQ(waits.exit_status, 3) << waits.err;
  EXPECT_NE(waits.err.find(" to 6.txt: "), std::string::npos) << waits.err;
  EXPECT_NE(waits.err.find("; move that file away, and the next update puts the copy of "
                           "sub\\zz.txt there"),
            std::string::npos)
      << waits.err;
  EXPECT_NE(waits.err.find("1 new copy waits under a temporary name"), std::string::npos)
      << waits.err;
  EXPECT_EQ(waits.err.find("not at its number"), std::string::npos) << waits.err;
  EXPECT_EQ(read("out/6.txt"), "mine");
  stdfs::remove(dir_ / "out/6.txt");
  const test::ProcessResult placed = update();
  EXPECT_EQ(placed.exit_status, 0) << placed.err;
  EXPECT_EQ(read("out/6.txt"), "new");
}

// A table in the output folder whose name is near the copies' (5) or as long
// as a name may be: updated as gathered, its journal meets no copy, and messages show its path
// as typed.
TEST_F(UpdateTest, AnyTableTheGatherTakesTheUpdateTakes) {
  const std::string longest(252, 'T');
  for (const std::string& table : {std::string("out/5"), "./" + longest}) {
    SCOPED_TRACE(table);
    // The copies of the names without an extension end in a dot, which the standard library's
    // removal cannot take on Windows.
    test::remove_tree(dir_ / "out");
    test::remove_tree(dir_ / "in");
    std::error_code ignored;
    stdfs::remove(dir_ / longest, ignored);
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    for (int i = 0; i < 12; ++i) test::write_file(dir_ / "in" / ("f" + std::to_string(i)), "f");
    ASSERT_EQ(run({"*", "in", "out", table}).exit_status, 0);
    test::write_file(dir_ / "in/0.txt", "new");
    test::write_file(dir_ / "in/f5.update", "new");
    const test::ProcessResult updated =
        test::run_process(table_tool(), {"update", table, "*", "in", "out"}, dir_.path());
    EXPECT_EQ(updated.exit_status, 0) << updated.err;
    const test::ProcessResult verified =
        test::run_process(table_tool(), {"verify", table, "in", "out"}, dir_.path());
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Missing: 0"), std::string::npos) << verified.out;
    const std::string folder = table.rfind("out/", 0) == 0 ? "out" : ".";
    EXPECT_EQ(journals(folder), Lines{});
    // A refusal names the table's journal beside the path typed.
    const std::string name = table.substr(table.rfind('/') + 1);
    // Not through "./": the long form of a Windows path keeps a "." as a name.
    const stdfs::path journal =
        (folder == "." ? dir_.path() : dir_ / folder) / stdfs::u8path(journal_of(name));
    test::write_file(journal, "not a journal\r\n");
    const test::ProcessResult refused =
        test::run_process(table_tool(), {"update", table, "*", "in", "out"}, dir_.path());
    expect_refused(refused, host_form(table.substr(0, table.rfind('/') + 1) + journal_of(name)));
    EXPECT_EQ(refused.err.find("/./"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("\\.\\"), std::string::npos) << refused.err;
    stdfs::remove(journal);
  }
}

// Old lines whose files are still there but that the update's mask or input folder no longer
// takes: refused before anything changes, unless told to drop them.
TEST_F(UpdateTest, AMaskOrInputThatDropsFilesStillThereIsRefused) {
  gather();
  const std::string table = read("t.txt");
  const Lines before = listing("out");
  const test::ProcessResult mistyped =
      test::run_process(table_tool(), {"update", "t.txt", "*.png", "in", "out"}, dir_.path());
  expect_refused(mistyped, "4 lines of table file t.txt name files that are still there");
  EXPECT_NE(mistyped.err.find("the first a.txt"), std::string::npos) << mistyped.err;
  EXPECT_NE(mistyped.err.find("--drop-unmatched"), std::string::npos) << mistyped.err;
  const test::ProcessResult other_input =
      test::run_process(table_tool(), {"update", "t.txt", "*", "in/sub", "out"}, dir_.path());
  expect_refused(other_input, "none of the 4 files that table file t.txt names is in");
  EXPECT_EQ(listing("out"), before);
  EXPECT_EQ(read("t.txt"), table);
  EXPECT_EQ(journals(), Lines{});
  const test::ProcessResult dropped = test::run_process(
      table_tool(), {"update", "--drop-unmatched", "t.txt", "*.txt", "in", "out"}, dir_.path());
  EXPECT_EQ(dropped.exit_status, 0) << dropped.err;
  expect_as_fresh(dropped, "*.txt");
}

// An output folder with files at the table's names, none of them a copy of its source: not the
// table's folder. Refused before anything in it changes.
TEST_F(UpdateTest, AnOutputFolderHoldingNoneOfTheTablesCopiesIsRefused) {
  gather();
  const std::string table = read("t.txt");
  stdfs::remove(dir_ / "in/b.txt");
  const Lines mine = {"1.txt", "2.txt", "3.jpg", "4.txt"};
  for (const std::string& name : mine) test::write_file(dir_ / "photos" / name, "mine: " + name);
  expect_refused(
      test::run_process(table_tool(), {"update", "t.txt", "*", "in", "photos"}, dir_.path()),
      "none of the 4 files at the names that table file t.txt gives in output directory");
  EXPECT_EQ(listing("photos"), mine);
  for (const std::string& name : mine) EXPECT_EQ(read("photos/" + name), "mine: " + name);
  EXPECT_EQ(read("t.txt"), table);
  EXPECT_EQ(journals(), Lines{});
  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  expect_as_fresh(updated);
  // A copy of the folder that kept no times is the table's all the same.
  stdfs::copy(dir_ / "out", dir_ / "copied", stdfs::copy_options::recursive);
  const test::ProcessResult copied =
      test::run_process(table_tool(), {"update", "t.txt", "*", "in", "copied"}, dir_.path());
  EXPECT_EQ(copied.exit_status, 0) << copied.err;
}

// After a stop that left the table of the copies that stay (none here: every number moves up),
// the journal's copies count as the table's lines.
TEST_F(UpdateTest, AfterAStopAMaskOrInputThatDropsFilesStillThereIsRefused) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  gather();
  test::write_file(dir_ / "in/0.txt", "new");
  const test::ProcessResult killed = update(with_faults({"CORVANEX_FAULT_STOP_AT=rename:/out/:1"}));
  ASSERT_EQ(killed.exit_status, 137) << killed.err;
  ASSERT_EQ(table_of(read("t.txt")).size(), 0u);
  const std::string table = read("t.txt");
  const Lines before = listing("out");
  expect_refused(
      test::run_process(table_tool(), {"update", "t.txt", "*.txt", "in", "out"}, dir_.path()),
      "names files that are still there but that the mask does not take, the first c.jpg");
  expect_refused(
      test::run_process(table_tool(), {"update", "t.txt", "*", "in/sub", "out"}, dir_.path()),
      "none of the 5 files that table file t.txt names is in");
  EXPECT_EQ(listing("out"), before);
  EXPECT_EQ(read("t.txt"), table);
  const test::ProcessResult finished = update();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  expect_as_fresh(finished);
}

// Stopping a run on the way: at a named point of its work on both platforms (run_stopped).
bool can_stop_on_the_way() {
  return test::on_windows() || faults_work();
}

// The stops come at named points: a few files are enough.
constexpr int many = 12;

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

// Waits until `ready` or the process has ended; the bound is a hang guard, long enough for any
// load.
void wait_for(const test::RunningProcess& process, const std::function<bool()>& ready) {
  const auto until = Clock::now() + std::chrono::minutes(5);
  while (!ready() && !test::has_ended(process) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// How a stop comes: a signal the program handles (SIGINT as Ctrl-C, SIGTERM, SIGHUP) or a kill,
// at a named point of the program's work: the Nth call of a kind whose path holds a text. On
// Linux the fault library's CORVANEX_FAULT_STOP_AT; on Windows, where no library reaches the
// program, the test program that runs the product's code in its own process stops itself
// there (support/stop_point.h), and every signal a program handles comes as a Ctrl-C. Either
// way "stop <line>" is written to calls.log as the point is reached.
struct StopAt {
  std::string point;  // KIND:TEXT:N
  int signal;         // 2, 15, 1, or 9
};

// A gather has one copy worker, so that no copy is begun while the one at the point waits for
// the stop: the copies it made are those before the point. An update has four.
enum class Program { gather, update };

// The test program's arguments on Windows for `program` with `arguments`, stopped at `stop`
// (a signal of 0: held there until the file "go" is made beside calls.log).
Lines stopped_on_windows(Program program, const Lines& arguments, const stdfs::path& root,
                         const StopAt& stop) {
  Lines stopped = {std::string(program == Program::update ? "4,update," : "1,") +
                   "stop=" + stop.point + ",signal=" + std::to_string(stop.signal) +
                   ",log=" + (root / "calls.log").string() + ",hold=" + (root / "go").string()};
  stopped.insert(stopped.end(), arguments.begin(), arguments.end());
  return stopped;
}

test::ProcessResult run_stopped(Program program, const Lines& arguments, const stdfs::path& root,
                                const StopAt& stop) {
  if (test::on_windows()) {
    test::Launch launch;
    launch.own_console = true;  // its Ctrl-C reaches it alone
    return test::run_process(corvanex_with_workers(),
                             stopped_on_windows(program, arguments, root, stop), root, launch);
  }
  const bool update = program == Program::update;
  return test::run_process(update ? table_tool() : corvanex_with_workers(),
                           update ? arguments : with_workers(1, arguments), root,
                           with_faults({"CORVANEX_FAULT_STOP_AT=" + stop.point,
                                        "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(stop.signal),
                                        "CORVANEX_FAULT_LOG=" + (root / "calls.log").string()}));
}
test::ProcessResult run_stopped(const Lines& arguments, const stdfs::path& root,
                                const StopAt& stop) {
  return run_stopped(Program::update, arguments, root, stop);
}

#ifndef _WIN32
// True once the process is stopped by a signal (its state in /proc is T).
bool is_stopped(const test::RunningProcess& process) {
  const std::string stat = test::read_file("/proc/" + std::to_string(process.pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end + 1, 3, " T ") == 0;
}
#endif

// An update held at a named point until released: on Linux stopped there (SIGSTOP), on Windows
// waiting there for a file.
test::RunningProcess start_held(const Lines& arguments, const stdfs::path& root,
                                const std::string& point) {
  stdfs::create_directories(root / "capture");
  if (test::on_windows()) {
    test::Launch launch;
    launch.own_console = true;
    return test::start_process(corvanex_with_workers(),
                               stopped_on_windows(Program::update, arguments, root, {point, 0}),
                               root, root / "capture", launch);
  }
#ifdef _WIN32
  return {};
#else
  return test::start_process(table_tool(), arguments, root, root / "capture",
                             with_faults({"CORVANEX_FAULT_STOP_AT=" + point,
                                          "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(SIGSTOP),
                                          "CORVANEX_FAULT_LOG=" + (root / "calls.log").string()}));
#endif
}

bool is_held(const test::RunningProcess& process, const stdfs::path& root) {
#ifdef _WIN32
  static_cast<void>(process);
  return test::read_file(root / "calls.log").find("stop ") != std::string::npos;
#else
  static_cast<void>(root);
  return is_stopped(process);
#endif
}

void release(const test::RunningProcess& process, const stdfs::path& root) {
#ifdef _WIN32
  static_cast<void>(process);
  test::write_file(root / "go", "");
#else
  static_cast<void>(root);
  kill(process.pid, SIGCONT);
#endif
}

TEST_F(UpdateTest, AGatherStoppedByCtrlCIsFinishedByUpdate) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  many_sources(dir_ / "in");
  // As the sixth copy is made.
  const test::ProcessResult stopped = run_stopped(Program::gather, {"*", "in", "out", "t.txt"},
                                                  dir_.path(), {"create:/out/6.txt$:1", 2});
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  EXPECT_NE(read("calls.log").find("stop "), std::string::npos) << read("calls.log");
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

// The lines of `table` that name a copy holding its source's bytes now.
std::size_t true_copies(const std::string& table,
                        const std::function<std::string(const std::string&)>& read,
                        const std::function<bool(const std::string&)>& exists,
                        const std::map<std::string, std::string>& sources) {
  std::size_t count = 0;
  for (const auto& [path, name] : table_of(table)) {
    const auto source = sources.find(path);
    if (source != sources.end() && exists("out/" + name) && read("out/" + name) == source->second)
      ++count;
  }
  return count;
}

// A moment to stop an update at: the stops of one run each, after which the same update is run
// again to its end.
struct Moment {
  const char* what;
  std::vector<StopAt> stops;
  bool fewer_after = false;  // fewer files are taken after the stops
};
void PrintTo(const Moment& moment, std::ostream* out) {
  *out << moment.what;
}

std::vector<Moment> stop_moments() {
  const std::string copy = "create:/out/.cvxt-:";
  const std::string move = "rename:/out/:";
  const std::string journal = "rename:/.cvxj-:";
  const std::string table = "rename:/t.txt$:";
  return {
      {"killed as the journal is first written", {{journal + "1", 9}}},
      {"killed at the third copy", {{copy + "3", 9}}},
      {"Ctrl-C at the third copy", {{copy + "3", 2}}},
      {"SIGTERM at the third copy", {{copy + "3", 15}}},
      {"SIGHUP at the last copy", {{copy + std::to_string(many + 1), 1}}},
      {"killed as the journal of the moves is written", {{journal + "2", 9}}},
      {"Ctrl-C as the journal of the moves is written", {{journal + "2", 2}}},
      {"killed before the table of the copies that stay", {{table + "1", 9}}},
      {"Ctrl-C before the table of the copies that stay", {{table + "1", 2}}},
      {"killed at an old copy's removal", {{"remove:/out/:1", 9}}},
      {"killed at the fifth move", {{move + "5", 9}}},
      {"Ctrl-C at the fifth move", {{move + "5", 2}}},
      {"SIGTERM at the first move", {{move + "1", 15}}},
      {"killed before the last table", {{table + "2", 9}}},
      {"Ctrl-C before the last table", {{table + "2", 2}}},
      {"killed at a copy, three times", {{copy + "3", 9}, {copy + "2", 9}, {copy + "1", 9}}},
      {"Ctrl-C at a copy, then at a move of the resumed update",
       {{copy + "3", 2}, {move + "2", 2}}},
      {"killed at a move, then Ctrl-C at a move of the resumed update",
       {{move + "5", 9}, {move + "1", 2}}},
      {"killed at a move, then at the resumed update's move, then the tree loses files",
       {{move + "5", 9}, {move + "2", 9}},
       true},
      {"Ctrl-C at a copy, then the tree loses files", {{copy + "3", 2}}, true},
      {"killed before the table of the copies that stay, then the tree loses files",
       {{table + "1", 9}},
       true},
  };
}

// Each moment a test of its own, named by what it is.
std::string moment_name(const testing::TestParamInfo<Moment>& info) {
  std::string name;
  for (const char* at = info.param.what; *at != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (std::isalnum(c))
      name += static_cast<char>(c);
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

class UpdateStopTest : public UpdateTest, public testing::WithParamInterface<Moment> {};

// Each run stopped at its point leaves a table that is sound and, after a signal it handles,
// names at least the true copies of the table it found; the same update run again then gives
// what a fresh gather gives, and after handled stops alone has copied no unchanged file again.
TEST_P(UpdateStopTest, IsFinishedByTheSameUpdate) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  const Moment& moment = GetParam();
  // On Windows the stop point knows the files made and named: a removal there is a mark on a
  // handle, which it does not see.
  if (test::on_windows() &&
      std::any_of(moment.stops.begin(), moment.stops.end(),
                  [](const StopAt& stop) { return stop.point.rfind("remove:", 0) == 0; }))
    GTEST_SKIP() << "the stop point on Windows does not see a removal";
  const auto read_here = [&](const std::string& relative) { return peek(dir_ / relative); };
  const auto exists_here = [&](const std::string& relative) { return exists(relative); };
  many_sources(dir_ / "in");
  gather();
  const std::string old_table = read("t.txt");
  std::map<std::string, std::string> gathered, sources;
  for (const auto& [path, name] : table_of(old_table)) gathered[path] = read("out/" + name);
  sources = gathered;
  // A file before all others renumbers each; the m files are copied again.
  test::write_file(dir_ / "in/0.txt", "first");
  sources["0.txt"] = "first";
  for (int i = 0; i < many; ++i) {
    const std::string name = source_name(i);
    test::write_file(dir_ / "in" / name, "changed " + std::to_string(i));
    sources[name] = "changed " + std::to_string(i);
  }

  bool handled_only = true;
  for (std::size_t run = 0; run < moment.stops.size(); ++run) {
    const StopAt& at = moment.stops[run];
    SCOPED_TRACE("run " + std::to_string(run) + ", stopped at " + at.point);
    const std::string found = read("t.txt");
    const std::size_t true_before = true_copies(found, read_here, exists_here, sources);
    stdfs::remove(dir_ / "calls.log");
    const test::ProcessResult stopped = run_stopped(update_arguments, dir_.path(), at);
    // The point was reached: else the moment went untested.
    EXPECT_NE(read("calls.log").find("stop "), std::string::npos) << read("calls.log");
    // On Windows every signal a program handles comes as a Ctrl-C.
    const int signal = test::on_windows() && at.signal != 9 ? 2 : at.signal;
    EXPECT_EQ(stopped.exit_status, 128 + signal) << stopped.out << stopped.err;
    const std::string now = read("t.txt");
    expect_table_sound(now, old_table, read_here, exists_here, gathered, sources);
    if (at.signal != 9) {
      EXPECT_GE(true_copies(now, read_here, exists_here, sources), true_before) << now;
    } else {
      handled_only = false;
    }
  }

  if (moment.fewer_after)
    for (int i = many / 2; i < many; ++i) stdfs::remove(dir_ / "in" / source_name(i));
  const test::ProcessResult finished = update();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  expect_as_fresh(finished);
  // After handled stops, each unchanged file's copy is reused: none is copied again.
  if (handled_only) expect_reused({"a.txt", "b.txt", "c.jpg", "sub\\d.txt"});
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, UpdateStopTest, testing::ValuesIn(stop_moments()),
                         moment_name);

// An update stopped by Ctrl-C while it copies leaves the table it found in place, every line
// naming its copy, and the copies it made waiting, which the next update takes up.
TEST_F(UpdateTest, CopiesMadeBeforeAStopAreTakenUpByTheNext) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  const int sources = 40;
  for (int i = 0; i < sources; ++i)
    test::write_file(dir_ / "in" / source_name(i), "m" + std::to_string(i));
  gather();
  const std::string table = read("t.txt");
  std::map<std::string, std::string> gathered;
  for (const auto& [path, name] : table_of(table)) gathered[path] = read("out/" + name);
  test::write_file(dir_ / "in/0.txt", "first");
  for (int i = 0; i < sources; ++i)
    test::write_file(dir_ / "in" / source_name(i), "changed " + std::to_string(i));
  // Half the copies begun: of those, all but the few under way at once are whole.
  const test::ProcessResult stopped = run_stopped(
      update_arguments, dir_.path(), {"create:/out/.cvxt-:" + std::to_string(sources / 2), 2});
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  EXPECT_NE(read("calls.log").find("stop "), std::string::npos) << read("calls.log");
  EXPECT_EQ(read("t.txt"), table);
  EXPECT_EQ(journals().size(), 1u);
  std::size_t waiting = 0;
  for (const std::string& name : listing("out"))
    if (name.rfind(".cvxt-", 0) == 0) ++waiting;
  EXPECT_GE(waiting, 1u);
  for (const auto& [path, name] : table_of(table))
    EXPECT_EQ(read("out/" + name), gathered[path]) << path;

  // Told by the engine's counts: the copies made before the stop are not made again.
  const Counted updated = counted_update();
  EXPECT_EQ(updated.result.exit_status, 0) << updated.result.err;
  expect_as_fresh(updated.result);
  EXPECT_LE(updated.copies, static_cast<std::uint64_t>(sources + 1) - waiting);
}

// A stop does not wait for a copy under way that no table names yet: it ends between blocks,
// nothing of it is left, it is no failure, and the next update makes it.
TEST_F(UpdateTest, ACopyUnderWayIsLeftForTheNextUpdateAtAStop) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  gather();
  const std::string table = read("t.txt");
  test::write_file(dir_ / "in/0.txt", "first");
  const test::ProcessResult stopped =
      run_stopped(update_arguments, dir_.path(), {"create:/out/.cvxt-:1", 2});
  EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(read("t.txt"), table);
  for (const std::string& name : listing("out")) EXPECT_NE(name.rfind(".cvxt-", 0), 0u) << name;
  const test::ProcessResult updated = update();
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  expect_as_fresh(updated);
  EXPECT_EQ(summary_of(updated.out).at("Copied"), 1u) << updated.out;
}

// The summary's counts each say one thing, whatever became of the copies: Copied the copies the
// update made (at their numbers, or waiting under a temporary for the next update), Bytes copied
// their bytes, Moved the copies made before it (by the gather, or by a stopped update) renamed to
// their new numbers, Kept those left at their numbers, Removed the old copies that went.
TEST_F(UpdateTest, TheSummaryCountsEachCopyOnceWhateverBecameOfIt) {
  using Counts = std::map<std::string, std::uint64_t>;
  const auto counts = [](std::uint64_t copied, std::uint64_t moved, std::uint64_t kept,
                         std::uint64_t removed, std::uint64_t bytes) {
    return Counts{{"Copied", copied},
                  {"Moved", moved},
                  {"Kept", kept},
                  {"Removed", removed},
                  {"Bytes copied", bytes}};
  };
  {
    SCOPED_TRACE("a new copy whose number is taken, and the update run again once it is free");
    gather();
    test::write_file(dir_ / "in/0.txt", "first");      // 5 bytes
    test::write_file(dir_ / "in/b.txt", "B changed");  // 9 bytes, to 3.txt
    test::write_file(dir_ / "out/3.txt", "someone's");
    // b.txt's new copy and 0.txt's wait; a.txt's stays behind them; c.jpg's and sub\d.txt's
    // move.
    const test::ProcessResult blocked = update();
    EXPECT_EQ(blocked.exit_status, 3) << blocked.err;
    EXPECT_EQ(summary_of(blocked.out), counts(2, 2, 0, 0, 14)) << blocked.out;
    stdfs::remove(dir_ / "out/3.txt");
    // The waiting copies are taken up, not made again; a.txt's moves; b.txt's old copy goes.
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
    EXPECT_EQ(summary_of(finished.out), counts(0, 3, 2, 1, 0)) << finished.out;
  }
  if (!faults_work()) return;  // a stop at a named point needs the fault library
  {
    SCOPED_TRACE("an update stopped at its third copy, and the same update run again");
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove(dir_ / "t.txt");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    test::write_file(dir_ / "in/0.txt", "first");  // 5 bytes
    for (const char* name : {"a.txt", "b.txt"})
      test::write_file(dir_ / "in" / name, std::string("new ") + name);  // 9 bytes each
    // One copy worker: the copies are made in the walk's order, 0.txt's and a.txt's before the
    // stop.
    Lines arguments = {"1,update"};
    arguments.insert(arguments.end(), update_arguments.begin(), update_arguments.end());
    const test::ProcessResult stopped =
        test::run_process(corvanex_with_workers(), arguments, dir_.path(),
                          with_faults({"CORVANEX_FAULT_STOP_AT=create:/out/.cvxt-:3",
                                       "CORVANEX_FAULT_STOP_SIGNAL=2"}));
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
    EXPECT_EQ(summary_of(stopped.out), counts(2, 0, 0, 0, 14)) << stopped.out;
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
    // b.txt's copy is made; the two waiting and c.jpg's and sub\d.txt's move.
    EXPECT_EQ(summary_of(finished.out), counts(1, 4, 0, 2, 9)) << finished.out;
  }
}

// The copies as the table has them now renamed so that each of `moved` is where the next one's
// is (the last where the first's was), and the table saying so: their numbers a cycle.
void rotate(const stdfs::path& root, const Lines& paths) {
  std::vector<std::pair<std::string, std::string>> lines =
      table_of(test::read_file(root / "t.txt"));
  std::map<std::string, std::string> at;
  for (const auto& [path, name] : lines) at[path] = name;
  const stdfs::path out = root / "out";
  stdfs::rename(out / at[paths.front()], out / "x");
  for (std::size_t i = 0; i + 1 < paths.size(); ++i)
    stdfs::rename(out / at[paths[i + 1]], out / at[paths[i]]);
  stdfs::rename(out / "x", out / at[paths.back()]);
  std::map<std::string, std::string> now = at;
  for (std::size_t i = 0; i < paths.size(); ++i) now[paths[(i + 1) % paths.size()]] = at[paths[i]];
  std::string table;
  for (const auto& [path, name] : lines) table += path + "\t" + now[path] + "\r\n";
  test::write_file(root / "t.txt", table);
}

// A cycle that cannot go round, because a copy in it cannot move or a Ctrl-C's grace ends
// in it, never leaves a copy aside: the copy waiting there takes the number left free, and the
// table names every true copy.
TEST_F(UpdateTest, ACycleCutShortLeavesNoCopyAside) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  struct Case {
    const char* what;
    Lines cycle;  // sources whose copies' numbers go round
    Lines faults;
    int exit_status;
  };
  const std::vector<Case> cases = {
      // a.txt's copy goes aside first; b.txt's, at 1.txt, cannot leave.
      {"a copy in it cannot move",
       {"a.txt", "b.txt"},
       {"CORVANEX_FAULT_PATH=/out/1.txt", "CORVANEX_FAULT_KEEP_FILES=1"},
       3},
      // a.txt's copy goes aside; the grace ends while b.txt's moves from 4.txt.
      {"Ctrl-C as it starts, the grace ending half way round",
       {"a.txt", "sub\\d.txt", "b.txt"},
       {"CORVANEX_FAULT_STOP_AT=rename:-r1:1", "CORVANEX_FAULT_STOP_SIGNAL=2",
        "CORVANEX_FAULT_PATH=/out/4.txt", "CORVANEX_FAULT_RENAME_DELAY_MS=700"},
       130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    rotate(dir_.path(), c.cycle);
    const test::ProcessResult cut = update(with_faults(c.faults));
    EXPECT_EQ(cut.exit_status, c.exit_status) << cut.err;
    const auto lines = table_of(read("t.txt"));
    EXPECT_EQ(lines.size(), 4u) << read("t.txt");
    for (const auto& [path, name] : lines) {
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      EXPECT_EQ(read("out/" + name), "in/" + source) << path << " names " << name;
    }
    for (const std::string& name : listing("out"))
      EXPECT_EQ(name.rfind(".cvxt-", 0), std::string::npos) << name;
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
  }
}

// The journal and the table of the copies that stay reach the disk, names and all, before the
// first copy moves: the table's folder may be on another disk than the copies.
TEST_F(UpdateTest, TheTablesAreOnTheDiskBeforeTheFirstMove) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  gather();
  test::write_file(dir_ / "in/0.txt", "new");  // every number moves: a table of those that stay
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult updated = update(with_faults({"CORVANEX_FAULT_LOG=" + log}));
  ASSERT_EQ(updated.exit_status, 0) << updated.err;
  const Lines calls = lines_of(test::read_file(log));
  const std::string move = "rename " + (dir_ / "out").string() + "/";
  const std::string table = " " + (dir_ / "t.txt").string();
  std::size_t first_move = 0;
  while (first_move < calls.size() && calls[first_move].rfind(move, 0) != 0) ++first_move;
  std::size_t last_table = first_move;
  for (std::size_t i = 0; i < first_move; ++i)
    if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > table.size() &&
        calls[i].compare(calls[i].size() - table.size(), table.size(), table) == 0)
      last_table = i;
  ASSERT_LT(last_table, first_move) << test::read_file(log);
  bool flushed = false;
  for (std::size_t i = last_table + 1; i < first_move; ++i)
    flushed = flushed || calls[i] == "syncfs";
  EXPECT_TRUE(flushed) << test::read_file(log);
}

// The journal holds what is still true, once: stopped again and again in its moves, the update's
// journal does not grow.
TEST_F(UpdateTest, TheJournalDoesNotGrowAcrossStops) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  gather();
  test::write_file(dir_ / "in/0.txt", "new");  // every number moves up
  const auto entries = [&] {
    std::size_t count = 0;
    for (const std::string& name : journals())
      for (const std::string& line : lines_of(read(name)))
        count += line.find('\t') != std::string::npos ? 1u : 0u;
    return count;
  };
  std::size_t before = 0;
  for (const char* point : {"rename:/out/:3", "rename:/out/:1", "rename:/out/:1"}) {
    SCOPED_TRACE(point);
    const test::ProcessResult killed =
        update(with_faults({std::string("CORVANEX_FAULT_STOP_AT=") + point}));
    ASSERT_EQ(killed.exit_status, 137) << killed.err;
    if (before != 0) {
      EXPECT_LE(entries(), before);
    }
    before = entries();
    ASSERT_GT(before, 0u);
  }
  const test::ProcessResult finished = update();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  expect_as_fresh(finished);
}

// A resumed update stopped while it looks at the sources its table and journal name, a look
// at each of many: it ends there, as a stop ends, with the table, the journal and the output
// folder as they were; the same update run again finishes.
TEST_F(UpdateTest, AResumedUpdateStoppedBeforeItsWalkEndsThereChangingNothing) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  many_sources(dir_ / "in");
  gather();
  test::write_file(dir_ / "in/0.txt", "first");  // every number moves up
  const test::ProcessResult first = update(
      with_faults({"CORVANEX_FAULT_STOP_AT=create:/out/.cvxt-:1", "CORVANEX_FAULT_STOP_SIGNAL=2"}));
  ASSERT_EQ(first.exit_status, 130) << first.err;
  const Lines journal = journals();
  ASSERT_EQ(journal.size(), 1u);
  const std::string table = read("t.txt"), journalled = read(journal[0]);
  const Lines out = listing("out");
  const std::string log = (dir_ / "calls.log").string();
  for (const int signal : {2, 15, 1}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    stdfs::remove(log);
    const test::ProcessResult stopped =
        update(with_faults({"CORVANEX_FAULT_STOP_AT=stat:/in/:5",
                            "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(signal),
                            "CORVANEX_FAULT_LOG=" + log, "CORVANEX_FAULT_LOG_STATS=1"}));
    EXPECT_EQ(stopped.exit_status, 128 + signal) << stopped.err;
    // The sources looked at after the stop: a few under way at most, not every line's.
    const std::string calls = read("calls.log");
    const std::size_t stop = calls.find("stop stat ");
    ASSERT_NE(stop, std::string::npos) << calls;
    std::size_t after = 0;
    for (const std::string& line : lines_of(calls.substr(stop)))
      after += line.rfind("stat ", 0) == 0 && line.find("/in/") != std::string::npos ? 1u : 0u;
    EXPECT_LT(after, 10u) << calls;
    EXPECT_EQ(read("t.txt"), table);
    EXPECT_EQ(journals(), journal);
    EXPECT_EQ(read(journal[0]), journalled);
    EXPECT_EQ(listing("out"), out);
  }
  const test::ProcessResult finished = update();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  expect_as_fresh(finished);
}

// Old copies an update could not remove, stopped in its removals or refused by the system:
// each is said, stays named by the journal, and the next update removes it.
TEST_F(UpdateTest, AnOldCopyLeftByAStoppedOrFailedRemovalGoesWithTheNextUpdate) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  struct Case {
    const char* what;
    Lines faults;
    int exit_status;
    const char* said;  // on stderr, or nothing
  };
  const std::vector<Case> cases = {
      {"Ctrl-C at the first removal",
       {"CORVANEX_FAULT_STOP_AT=remove:/out/:1", "CORVANEX_FAULT_STOP_SIGNAL=2"},
       130,
       nullptr},
      {"a copy the system will not remove",
       {"CORVANEX_FAULT_PATH=/out/3.jpg", "CORVANEX_FAULT_KEEP_FILES=1"},
       3,
       "3.jpg: Operation not permitted; it stays, and the next update removes it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    // sub\d.txt's copy moves onto 1.txt, which it replaces; then 2.txt and 3.jpg go, in that
    // order.
    stdfs::remove(dir_ / "in/a.txt");
    stdfs::remove(dir_ / "in/b.txt");
    stdfs::remove(dir_ / "in/c.jpg");
    const test::ProcessResult stopped = update(with_faults(c.faults));
    EXPECT_EQ(stopped.exit_status, c.exit_status) << stopped.err;
    if (c.said != nullptr) {
      EXPECT_NE(stopped.err.find(c.said), std::string::npos) << stopped.err;
    }
    EXPECT_TRUE(exists("out/3.jpg"));
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
  }
}

// One update of a table at a time, whatever folder each writes into; a run of the table too.
TEST_F(UpdateTest, ASecondUpdateOfTheSameTableIsRefusedBeforeItChangesAnything) {
  if (!can_stop_on_the_way()) GTEST_SKIP() << "the fault library cannot reach the program here";
  many_sources(dir_ / "in");
  gather();
  test::write_file(dir_ / "in/0.txt", "first");
  for (int i = 0; i < many; ++i)
    test::write_file(dir_ / "in" / source_name(i), "changed " + std::to_string(i));
  const std::string table = read("t.txt");
  // The first one held at its third copy, its journal written.
  const test::RunningProcess first =
      start_held(update_arguments, dir_.path(), "create:/out/.cvxt-:3");
  wait_for(first, [&] { return is_held(first, dir_.path()); });
  ASSERT_TRUE(is_held(first, dir_.path()));
  ASSERT_EQ(journals().size(), 1u);
  const test::ProcessResult second =
      test::run_process(table_tool(), {"update", "t.txt", "*", "in", "out2"}, dir_.path());
  expect_refused(second, "cannot write table file t.txt: another run or update is writing it");
  const test::ProcessResult run_too = run({"*", "in", "out3", "t.txt"});
  expect_refused(run_too, "cannot write table file t.txt: another run or update is writing it");
  EXPECT_FALSE(exists("out2"));
  EXPECT_FALSE(exists("out3"));
  EXPECT_EQ(read("t.txt"), table);
  release(first, dir_.path());
  const test::ProcessResult finished = test::wait_process(first);
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  expect_as_fresh(finished);
  // The lock goes with its process.
  const test::ProcessResult after = update();
  EXPECT_EQ(after.exit_status, 0) << after.err;
}

// Files copied again (their times changed, their bytes not) whose new copies cannot be put at
// their numbers: each old copy goes only once its replacement is there, so the table goes on
// naming every true copy it named; once the new copies can be placed the same update finishes.
TEST_F(UpdateTest, ANewCopyThatCannotBePlacedLeavesTheOldCopyNamed) {
  struct Case {
    const char* what;
    bool first_file;    // a file before all others: every number moves up
    Lines faults;       // none: a file of someone else's at b.txt's new number
    bool needs_faults;  // the fault library must reach the program
  };
  const std::vector<Case> cases = {
      {"new copies that cannot be renamed, at the same numbers",
       false,
       {"CORVANEX_FAULT_PATH=/out/.cvxt-", "CORVANEX_FAULT_KEEP_FILES=1"},
       true},
      {"new copies that cannot be renamed, every number moved up",
       true,
       {"CORVANEX_FAULT_PATH=/out/.cvxt-", "CORVANEX_FAULT_KEEP_FILES=1"},
       true},
      {"a file of someone else's at a new number", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_faults && !faults_work()) continue;
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove(dir_ / "t.txt");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    gather();
    const auto old_lines = table_of(read("t.txt"));
    for (const auto& [path, name] : old_lines) touch_later(dir_ / "in" / host_form(path), 10);
    if (c.first_file) test::write_file(dir_ / "in/0.txt", "first");
    // There b.txt's copy cannot go, nor a.txt's onto b.txt's old one, nor 0.txt's onto a.txt's.
    if (c.faults.empty()) test::write_file(dir_ / "out/3.txt", "someone's");
    const test::ProcessResult updated =
        update(c.faults.empty() ? test::Launch{} : with_faults(c.faults));
    EXPECT_EQ(updated.exit_status, 3) << updated.err;
    std::map<std::string, std::string> now;
    for (const auto& [path, name] : table_of(read("t.txt"))) now[path] = name;
    for (const auto& [path, name] : old_lines) {
      ASSERT_EQ(now.count(path), 1u) << path << " lost its copy:\n" << updated.err;
      EXPECT_EQ(read("out/" + now[path]), read("in/" + host_form(path))) << path;
    }
    if (c.faults.empty()) {
      EXPECT_EQ(read("out/3.txt"), "someone's");
      stdfs::remove(dir_ / "out/3.txt");
    }
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
  }
}

// A disk that fills: a copy that does not fit is reported and left out, and the table keeps
// every true copy it had; a table that does not fit leaves the old one in place, whole.
TEST_F(UpdateTest, AFullDiskNeverLeavesFewerTrueCopies) {
  const test::SmallDisk disk(dir_ / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  for (const bool table_on_disk : {false, true}) {
    SCOPED_TRACE(table_on_disk ? "the table on the full disk" : "the copies on the full disk");
    stdfs::remove_all(dir_ / "disk/out");
    stdfs::remove(dir_ / "disk/t.txt");
    stdfs::remove(dir_ / "in/0.txt");
    stdfs::remove(dir_ / "in/big.bin");
    const std::string table = table_on_disk ? "disk/t.txt" : "t.txt";
    const Lines arguments = {"update", table, "*", "in", "disk/out"};
    ASSERT_EQ(run({"*", "in", "disk/out", table}).exit_status, 0);
    const std::string old_table = read(table);
    test::write_file(dir_ / "in/0.txt", "first");
    if (!table_on_disk) test::write_file(dir_ / "in/big.bin", std::string(400 << 10, 'b'));
    // What is left of the disk filled, but for the few blocks a table of old lines needs.
    test::write_file(dir_ / "disk/filler", "");
    if (table_on_disk)
      for (std::size_t size = 256 << 10; size >= 512; size /= 2) {
        std::FILE* filler = std::fopen((dir_ / "disk/filler").string().c_str(), "ab");
        ASSERT_NE(filler, nullptr);
        const std::string bytes(size, 'f');
        const bool fits = std::fwrite(bytes.data(), 1, bytes.size(), filler) == bytes.size();
        if (std::fclose(filler) != 0 || !fits) continue;
      }
    const test::ProcessResult updated = test::run_process(table_tool(), arguments, dir_.path());
    stdfs::remove(dir_ / "disk/filler");
    // No room for its journal: refused before anything changes. Else the copy that does not
    // fit is reported.
    EXPECT_EQ(updated.exit_status, table_on_disk ? 2 : 3) << updated.err;
    EXPECT_NE(updated.err.find(system_text(Failure::no_space)), std::string::npos) << updated.err;
    if (table_on_disk) {
      EXPECT_EQ(read(table), old_table);
    }
    std::map<std::string, std::string> sources;
    for (const auto& [path, name] : table_of(old_table)) sources[path] = read("in/" + path);
    std::size_t true_now = 0;
    for (const auto& [path, name] : table_of(read(table))) {
      ASSERT_TRUE(exists("disk/out/" + name)) << path;
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      EXPECT_EQ(read("disk/out/" + name), read("in/" + source)) << path << " names " << name;
      if (sources.count(path) != 0) ++true_now;
    }
    EXPECT_EQ(true_now, table_of(old_table).size());
    // Room again: the same update finishes.
    stdfs::remove(dir_ / "in/big.bin");
    const test::ProcessResult finished = test::run_process(table_tool(), arguments, dir_.path());
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    const test::ProcessResult verified =
        test::run_process(table_tool(), {"verify", table, "in", "disk/out"}, dir_.path());
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    EXPECT_EQ(table_of(read(table)).size(), table_of(old_table).size() + 1);
  }
}

#ifndef _WIN32
// A source whose copy the table names that the update cannot reach, or cannot copy again while
// its old copy is there: nothing moves or goes, and once it can be reached the update finishes.
TEST_F(UpdateTest, ACopyWhoseSourceCannotBeReachedOrCopiedAgainIsNeverRemoved) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  struct Case {
    const char* what;
    const char* locked;                  // made unreadable to the user of no privilege who updates
    const char* first;                   // the file the refusal names
    std::vector<const char*> more = {};  // files beside those of every case
    bool first_file = true;              // a new file before the others: every number moves up
  };
  const std::vector<Case> cases = {
      {"a folder that cannot be listed", "in/sub",
       "1 file whose copies table file t.txt names "
       "is still there but not copied by this "
       "update, the first sub\\d.txt"},
      {"a changed file that cannot be read", "in/b.txt", "the first b.txt"},
      // The first in the table's order.
      {"a folder of three that cannot be listed",
       "in/sub",
       "3 files whose copies table file t.txt names are still there but not copied by this "
       "update, the first sub\\d.txt",
       {"in/sub/e.txt", "in/sub/f.txt"}},
      // The copies at their numbers are kept, by the update and by its plan.
      {"a folder that cannot be listed, and no new file",
       "in/sub",
       "the first sub\\d.txt",
       {},
       false},
  };
  const auto open_to_all = [&] {
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writable_again();
    stdfs::remove_all(dir_ / "out");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove(dir_ / "t.txt");
    files({"in/a.txt", "in/b.txt", "in/c.jpg", "in/sub/d.txt"});
    for (const char* path : c.more) files({path});
    open_to_all();
    gather();
    open_to_all();
    if (c.first_file) test::write_file(dir_ / "in/0.txt", "new");
    ASSERT_EQ(chmod((dir_ / c.locked).c_str(), 0), 0);
    const std::string table = read("t.txt");
    std::map<std::string, std::string> before;
    for (const std::string& name : listing("out")) before[name] = read("out/" + name);
    const auto as_nobody = [&](const Lines& arguments) {
      Lines all = {"--reuid=65534", "--regid=65534", "--clear-groups", table_tool()};
      all.insert(all.end(), arguments.begin(), arguments.end());
      return test::run_process("/usr/bin/setpriv", all, dir_.path());
    };
    const test::ProcessResult planned = as_nobody({"update", "--plan", "t.txt", "*", "in", "out"});
    const test::ProcessResult refused = as_nobody(update_arguments);
    EXPECT_EQ(refused.exit_status, 3) << refused.err;
    EXPECT_NE(refused.err.find(c.first), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was moved or removed"), std::string::npos) << refused.err;
    EXPECT_EQ(read("t.txt"), table);
    // The plan tells what the update did: the same errors for the same reasons, the same counts,
    // and no copy to move or remove.
    expect_plan_told(planned, refused);
    for (const auto& [name, bytes] : before) EXPECT_EQ(read("out/" + name), bytes) << name;
    ASSERT_EQ(chmod((dir_ / c.locked).c_str(), 0777), 0);
    const test::ProcessResult finished = update();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    expect_as_fresh(finished);
  }
}

// At any descriptor limit, an update of a tree that did not change moves and removes nothing,
// whatever it could not open; its plan, at the same limit, plans no move or removal either, and
// where the update ends with its summary the plan has told the same counts.
TEST_F(UpdateTest, ThePlanAtAnyDescriptorLimitTellsNoMoveOrRemovalTheUpdateWouldNotMake) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  files({"in/d1/e.txt", "in/d1/f.txt", "in/d2/g.txt", "in/d2/h/i.txt"});
  for (long limit = 4; limit <= 24; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    stdfs::remove_all(dir_ / "out");
    stdfs::remove(dir_ / "t.txt");
    for (const std::string& name : journals()) stdfs::remove(dir_ / name);
    gather();
    const std::string table = read("t.txt");
    test::Launch launch;
    launch.limits = {{RLIMIT_NOFILE, limit}};
    Lines planning = update_arguments;
    planning.insert(planning.begin() + 1, "--plan");
    const test::ProcessResult planned =
        test::run_process(table_tool(), planning, dir_.path(), launch);
    const test::ProcessResult updated = update(launch);
    EXPECT_EQ(read("t.txt"), table) << updated.err;
    const auto counts = summary_of(planned.out);
    if (!counts.empty()) {
      EXPECT_EQ(counts.at("Moved") + counts.at("Removed"), 0u) << planned.out << planned.err;
    }
    if (updated.exit_status == 0) {
      EXPECT_EQ(counts, summary_of(updated.out)) << planned.err;
    }
  }
}

// A disk that fills while the copies move: the table of every copy at its number took its room
// before the first moved, and is committed all the same.
TEST_F(UpdateTest, ADiskThatFillsWhileTheCopiesMoveStillTakesTheirTable) {
  if (!faults_work()) GTEST_SKIP() << "the fault library cannot reach the program here";
  const test::SmallDisk disk(dir_ / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  ASSERT_EQ(run({"*", "in", "disk/out", "disk/t.txt"}).exit_status, 0);
  test::write_file(dir_ / "in/0.txt", "first");  // every number moves up
  stdfs::create_directories(dir_ / "capture");
  // Held at the last move, that of 0.txt's new copy.
  const test::RunningProcess held = test::start_process(
      table_tool(), {"update", "disk/t.txt", "*", "in", "disk/out"}, dir_.path(), dir_ / "capture",
      with_faults({"CORVANEX_FAULT_STOP_AT=rename:/disk/out/.cvxt-:1",
                   "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(SIGSTOP)}));
  wait_for(held, [&] { return is_stopped(held); });
  ASSERT_TRUE(is_stopped(held));
  std::FILE* filler = std::fopen((dir_ / "disk/filler").string().c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  kill(held.pid, SIGCONT);
  const test::ProcessResult updated = test::wait_process(held);
  stdfs::remove(dir_ / "disk/filler");
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  const auto lines = table_of(read("disk/t.txt"));
  EXPECT_EQ(lines.size(), 5u) << read("disk/t.txt");
  for (const auto& [path, name] : lines) {
    std::string source = path;
    std::replace(source.begin(), source.end(), '\\', '/');
    EXPECT_EQ(read("disk/out/" + name), read("in/" + source)) << path << " names " << name;
  }
}
#endif

#ifdef _WIN32
// A copy another program holds open without delete sharing cannot move: the committed table
// never names it under a number it does not hold, and a restore by that table gives each file
// its own bytes.
TEST_F(UpdateTest, ACopyHeldOpenIsNamedWhereItIsAndRestoredAsItsOwn) {
  gather();
  test::write_file(dir_ / "in/0.txt", "first");
  // b.txt's copy, 2.txt, would move to 3.txt; a.txt's, 1.txt, to 2.txt behind it.
  const HANDLE held = CreateFileW((dir_ / "out/2.txt").wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const test::ProcessResult updated = update();
  CloseHandle(held);
  EXPECT_EQ(updated.exit_status, 3) << updated.err;
  // Told once, of the copy held: a.txt's, which stays behind it, is not told again.
  const std::size_t told = updated.err.find("cannot move copy");
  EXPECT_NE(told, std::string::npos) << updated.err;
  EXPECT_EQ(updated.err.find("cannot move copy", told + 1), std::string::npos) << updated.err;
  EXPECT_EQ(read("out/2.txt"), "in/b.txt");
  for (const auto& [path, name] : table_of(read("t.txt"))) {
    if (path == "0.txt") continue;
    std::string contents = "in/" + path;  // each file holds its path below the test folder
    std::replace(contents.begin(), contents.end(), '\\', '/');
    EXPECT_EQ(read("out/" + name), contents) << path << " names " << name;
  }
  const test::ProcessResult restored =
      test::run_process(table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path());
  for (const auto& [path, name] : table_of(read("t.txt")))
    EXPECT_EQ(read("tree/" + host_form(path)), read("in/" + host_form(path))) << path;
  // Let go, the next update puts it in place.
  const test::ProcessResult again = update();
  EXPECT_EQ(again.exit_status, 0) << again.err;
  expect_as_fresh(again);
  static_cast<void>(restored);
}
#endif

}  // namespace
}  // namespace e2e
