// What only the Windows build has: its manifest, the platform's own ways to name a folder, and
// what its copy meets.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "e2e/harness.h"
#include "support/host.h"

namespace e2e {
namespace {

// The host's path of a file under Wine; empty elsewhere.
std::string unix_path(const stdfs::path& file) {
  return test::host_path(file);
}

// The same folder through drive Z:, which Wine maps to the host's root; empty elsewhere.
std::string through_drive_z(const stdfs::path& folder) {
  std::string path = unix_path(folder);
  if (path.empty()) return {};
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// Runs the program in the start folder `start` (any form Windows takes), with the working
// directory of one other drive set as cmd would set it ("=C:" and the like).
test::ProcessResult run_in(const std::string& start, const Lines& arguments,
                           const std::wstring& drive = L"",
                           const std::wstring& drive_folder = L"") {
  if (!drive.empty()) SetEnvironmentVariableW((L"=" + drive).c_str(), drive_folder.c_str());
  test::ProcessResult result = test::run_process(corvanex(), arguments, stdfs::u8path(start));
  if (!drive.empty()) SetEnvironmentVariableW((L"=" + drive).c_str(), nullptr);
  return result;
}

class DriveTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    on_z_ = through_drive_z(dir_.path());
    if (on_z_.empty()) GTEST_SKIP() << "needs Wine's drive Z:";
    files({"in/a.jpg", "in/sub/b.jpg"});
  }
  std::string on_z_;  // the temp folder through drive Z:
};

TEST_F(DriveTest, ADriveRelativeOutputIsTakenInTheStartFolder) {
  // "C:o" is "o" in the folder that is current on C:, the start folder: not the input folder.
  test::write_file(dir_ / "in/o/1.jpg", "precious");
  const test::ProcessResult result = run_in(dir_.path().u8string(), {"*.jpg", "in", "C:o"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read("in/o/1.jpg"), "precious");
  EXPECT_EQ(read("o/1.jpg"), "in/a.jpg");
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\no\\1.jpg\t2.jpg\r\nsub\\b.jpg\t3.jpg\r\n");
}

TEST_F(DriveTest, ARootedOutputIsTakenOnTheStartFoldersDrive) {
  // Started on Z:, the input named through C:: "\<folder>\rooted" is on Z:, where the run
  // started, not on C:, where its input is.
  const std::string rooted = on_z_.substr(2) + "\\rooted";
  const stdfs::path wrong = "C:" + rooted;
  test::write_file(wrong / "1.jpg", "precious");
  const test::ProcessResult result = run_in(on_z_, {"*.jpg", (dir_ / "in").u8string(), rooted});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(test::read_file(wrong / "1.jpg"), "precious");
  EXPECT_EQ(read("rooted/1.jpg"), "in/a.jpg");
  test::remove_tree("C:" + on_z_.substr(2, on_z_.find('\\', 3) - 2));
}

TEST_F(DriveTest, ADriveAloneIsThatDrivesCurrentFolder) {
  // "C:" is the folder current on C: when the run starts, as cmd keeps it; never C:'s root
  // nor the input folder, which the run enters.
  stdfs::create_directory(dir_ / "current");
  test::write_file("C:\\1.jpg", "precious");
  const test::ProcessResult result =
      run_in(on_z_, {"*.jpg", (dir_ / "in").u8string(), "C:"}, L"C:", (dir_ / "current").wstring());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(test::read_file("C:\\1.jpg"), "precious");
  EXPECT_EQ(read("current/1.jpg"), "in/a.jpg");
  EXPECT_FALSE(exists("in/1.jpg"));
  stdfs::remove("C:\\1.jpg");
}

TEST_F(DriveTest, ADriveWhoseCurrentFolderIsTheInputIsRefused) {
  const test::ProcessResult result =
      run_in(on_z_, {"*.jpg", (dir_ / "in").u8string(), "C:."}, L"C:", (dir_ / "in").wstring());
  expect_refused(result, "the output directory is the input directory");
  EXPECT_EQ(listing("in"), (Lines{"a.jpg", "sub"}));
}

TEST_F(E2ETest, NamesWin32WouldTrimOrTakeForDevicesAreCopiedAsTheyAre) {
  // Names as Linux or WSL write them on a share: a trailing dot or space, device names.
  files({"in/name.", "in/name", "in/space ", "in/aux.jpg", "in/com1.txt", "in/sub/CON",
         "in/d./x.jpg", "in/d/y.jpg"});
  const test::ProcessResult result = run({"*", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read("filetable.txt"),
            "aux.jpg\t1.jpg\r\ncom1.txt\t2.txt\r\nname\t3.\r\nname.\t4.\r\nspace \t5.\r\n"
            "d\\y.jpg\t6.jpg\r\nd.\\x.jpg\t7.jpg\r\nsub\\CON\t8.\r\n");
  const struct {
    const char* copy;
    const char* source;
  } copies[] = {{"1.jpg", "in/aux.jpg"},  {"2.txt", "in/com1.txt"}, {"3.", "in/name"},
                {"4.", "in/name."},       {"5.", "in/space "},      {"6.jpg", "in/d/y.jpg"},
                {"7.jpg", "in/d./x.jpg"}, {"8.", "in/sub/CON"}};
  for (const auto& c : copies) EXPECT_EQ(read(std::string("out/") + c.copy), c.source) << c.copy;
}

TEST_F(E2ETest, TableFileErrorsAreTheSystemsOwnTexts) {
  files({"in/a.jpg", "folder/keep"});
  const test::ProcessResult result = run({"*.jpg", "in", "out", "folder"});
  EXPECT_EQ(result.exit_status, 2);
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
  std::string reason(text);
  while (!reason.empty() && std::strchr("\r\n .", reason.back())) reason.pop_back();
  EXPECT_EQ(lines_of(result.err), Lines{"Error: cannot write table file folder: " + reason});
  // No temporary left beside it. (Wine removes a folder only once no handle holds it, so the
  // output folder the refused run held may still be there.)
  Lines left = listing("");
  left.erase(std::remove(left.begin(), left.end(), "out"), left.end());
  EXPECT_EQ(left, (Lines{"folder", "in"}));
  EXPECT_EQ(listing("folder"), Lines{"keep"});
}

std::string manifest_of(const std::string& program) {
  const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
    const HGLOBAL loaded = LoadResource(module, found);
    text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST_F(E2ETest, ManifestAsksForLongPathsAndTheUtf8CodePage) {
  const std::string manifest = manifest_of(corvanex());
  ASSERT_FALSE(manifest.empty()) << "no application manifest in " << corvanex();
  EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);
}

TEST_F(E2ETest, TheExecutableCarriesTheProjectsVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(corvanex().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << corvanex();
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(corvanex().c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, CORVANEX_VERSION);
  char* text = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::string(text), CORVANEX_VERSION);
  EXPECT_NE(manifest_of(corvanex()).find("version=\"" CORVANEX_VERSION ".0\""), std::string::npos);
}

TEST_F(E2ETest, FoldersAreKnownByIdentityNotBySpelling) {
  files({"in/a.jpg", "in/Sub/b.jpg"});
  const struct {
    Lines arguments;
  } refused[] = {{{"*.jpg", "in", "IN"}}, {{"*.jpg", "In\\", "in\\.\\"}}};
  for (const auto& c : refused) EXPECT_EQ(run(c.arguments).exit_status, 2) << c.arguments[2];
  const test::ProcessResult result = run({"*.jpg", "in", "IN\\SUB\\out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, (Expected{{"a.jpg", "Sub\\b.jpg"}}.text()));
  EXPECT_EQ(run({"*.jpg", "in", "IN\\SUB\\out"}).out, (Expected{{"a.jpg", "Sub\\b.jpg"}}.text()));
}

TEST_F(E2ETest, ASourceCutShortWhileCopiedIsReportedAndItsCopyRemoved) {
  // Large enough that the copy is still under way when the source is cut.
  stdfs::create_directory(dir_ / "in");
  {
    std::ofstream big(dir_ / "in" / "big.bin", std::ios::binary);
    const std::string block(std::size_t{1} << 20, 'b');
    for (int i = 0; i < 1024; ++i) big << block;
  }
  test::write_file(dir_ / "in/small.bin", "small");
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess process = test::start_process(
      corvanex_with_workers(), with_workers(1, {"*", "in", "out"}), dir_.path(), dir_ / "capture");
  while (!exists("out/1.bin") && !test::has_ended(process)) Sleep(1);
  stdfs::resize_file(dir_ / "in" / "big.bin", std::uintmax_t{1} << 20);
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.exit_status, 3) << result.out;
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy big.bin to " + (dir_ / "out" / "1.bin").string() +
                  ": the source cannot be read: the file shrank while it was copied"});
  EXPECT_EQ(read("filetable.txt"), "small.bin\t2.bin\r\n");
  EXPECT_EQ(listing("out"), Lines{"2.bin"});
}

class HostLinkTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    files({"in/a.txt", "in/b.txt"});
    if (!test::host_symlink("probe", dir_ / "probe-link")) GTEST_SKIP() << "needs Wine's host";
    stdfs::remove(dir_ / "probe-link");
  }
};

TEST_F(HostLinkTest, ACopyReplacesALinkAtItsPlaceAndNeverWritesWhereItLed) {
  // An earlier run's copies, now a hard link and a symbolic link to files outside, and a tree
  // to restore into whose file is a link to one outside too.
  test::write_file(dir_ / "outside/hard.txt", "precious");
  test::write_file(dir_ / "outside/soft.txt", "precious");
  test::write_file(dir_ / "outside/restored.txt", "precious");
  stdfs::create_directories(dir_ / "out");
  stdfs::create_directories(dir_ / "tree");
  ASSERT_TRUE(CreateHardLinkW((dir_ / "out/1.txt").wstring().c_str(),
                              (dir_ / "outside/hard.txt").wstring().c_str(), nullptr));
  ASSERT_TRUE(test::host_symlink(unix_path(dir_ / "outside/soft.txt"), dir_ / "out/2.txt"));
  ASSERT_TRUE(test::host_symlink(unix_path(dir_ / "outside/restored.txt"), dir_ / "tree/a.txt"));
  const test::ProcessResult gathered = run({"*", "in", "out", "t.txt"});
  EXPECT_EQ(gathered.exit_status, 0) << gathered.err;
  const test::ProcessResult restored =
      test::run_process(table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path());
  EXPECT_EQ(restored.exit_status, 0) << restored.err;
  const struct {
    const char* place;
    const char* bytes;
  } places[] = {{"out/1.txt", "in/a.txt"},        {"out/2.txt", "in/b.txt"},
                {"tree/a.txt", "in/a.txt"},       {"outside/hard.txt", "precious"},
                {"outside/soft.txt", "precious"}, {"outside/restored.txt", "precious"}};
  for (const auto& c : places) EXPECT_EQ(read(c.place), c.bytes) << c.place;
  for (const char* place : {"out/2.txt", "tree/a.txt"})
    EXPECT_FALSE(test::host_is_link(dir_ / place)) << place;
}

// The bytes of the file `name` in `folder`, the name taken as it is (the standard library's
// paths trim it, or take it for a device).
std::string read_as_is(const stdfs::path& folder, const std::string& name) {
  const std::wstring path = L"\\\\?\\" + (folder / stdfs::u8path(name)).wstring();
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

TEST_F(E2ETest, TheTableFilesNameIsTakenLiterally) {
  files({"in/a.txt", "in/a_long_source_name.txt"});
  // A name the system would trim is a file of its own; a device's name with an extension is a
  // file too.
  for (const char* table : {"in\\a.txt.", "in\\a.txt ", "in\\a.txt. . ", "nul.txt", "Con.txt"}) {
    SCOPED_TRACE(table);
    const test::ProcessResult result = run({"*", "in", "out", table});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read("in/a.txt"), "in/a.txt");
    EXPECT_EQ(read_as_is(dir_.path(), table), "a.txt\t1.txt\r\na_long_source_name.txt\t2.txt\r\n");
    test::remove_tree(dir_ / "out");
    EXPECT_TRUE(DeleteFileW((L"\\\\?\\" + (dir_ / table).wstring()).c_str())) << table;
  }
  // The short name of a source is that source.
  wchar_t short_name[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW((dir_ / "in/a_long_source_name.txt").wstring().c_str(), short_name,
                              MAX_PATH),
            0u);
  const std::string shortened = stdfs::path(short_name).filename().u8string();
  ASSERT_NE(shortened, "a_long_source_name.txt");
  expect_refused(run({"*", "in", "out", "in\\" + shortened}),
                 "is one of the files this run gathers");
  EXPECT_EQ(read("in/a_long_source_name.txt"), "in/a_long_source_name.txt");
  // Only a device's bare name, as the whole path, is the device.
  for (const char* device : {"NUL", "nul", "NUL:", "nUl:"}) {
    SCOPED_TRACE(device);
    const test::ProcessResult result = run({"*", "in", "out", device});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(listing(""), (Lines{"in", "out"}));
    EXPECT_EQ(listing("out"), (Lines{"1.txt", "2.txt"}));
    test::remove_tree(dir_ / "out");
  }
  // And the short name of a copy is that copy.
  files({"in/c.long_extension"});
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  ASSERT_GT(
      GetShortPathNameW((dir_ / "out/3.long_extension").wstring().c_str(), short_name, MAX_PATH),
      0u);
  const std::string copy_shortened = stdfs::path(short_name).filename().u8string();
  ASSERT_NE(copy_shortened, "3.long_extension");
  expect_refused(run({"*", "in", "out", "out\\" + copy_shortened}),
                 "would take the place of a copy");
  EXPECT_EQ(read("out/3.long_extension"), "in/c.long_extension");
}

TEST_F(HostLinkTest, RestoreFollowsALinkInsideTheTreeAndRefusesOneOutOfIt) {
  for (int i = 0; i < 30; ++i)
    test::write_file(dir_ / ("in/sub/f" + std::to_string(i) + ".txt"), "f");
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  stdfs::create_directories(dir_ / "outside");
  // A folder on the way that is a link out of the tree is refused, however the open follows it.
  stdfs::create_directories(dir_ / "tree");
  ASSERT_TRUE(test::host_symlink(unix_path(dir_ / "outside"), dir_ / "tree/sub"));
  const test::ProcessResult refused =
      test::run_process(table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path());
  EXPECT_EQ(refused.exit_status, 3);
  // The folder named as the tree was typed, as every path of corvanex-table's messages.
  EXPECT_NE(
      refused.err.find(": " + host_form("tree/sub") + ": it is a link that leads out of the tree"),
      std::string::npos)
      << refused.err;
  EXPECT_TRUE(listing("outside").empty());
  // One that stays inside is followed, as the gather followed it.
  // (A tree of its own: Wine would remove a link by what it leads to.)
  stdfs::create_directories(dir_ / "tree2/real");
  ASSERT_TRUE(test::host_symlink(unix_path(dir_ / "tree2/real"), dir_ / "tree2/sub"));
  const test::ProcessResult followed =
      test::run_process(table_tool(), {"restore", "t.txt", "out", "tree2"}, dir_.path());
  EXPECT_EQ(followed.exit_status, 0) << followed.err;
  EXPECT_EQ(listing("tree2/real").size(), 30u);
  EXPECT_TRUE(listing("outside").empty());
}

TEST_F(HostLinkTest, ALinkBackToTheInputOrAFolderAboveIsACycleAsOnLinux) {
  files({"in/sub/b.txt", "in/sub/deep/c.txt"});
  ASSERT_TRUE(test::host_symlink(unix_path(dir_ / "in"), dir_ / "in/sub/up"));
  ASSERT_TRUE(test::host_symlink("../../sub", dir_ / "in/sub/deep/back"));
  const test::ProcessResult result = run({"*", "in", "out", "t.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // The same table and warnings as the Linux build gives for this tree.
  EXPECT_EQ(read("t.txt"),
            "a.txt\t1.txt\r\nb.txt\t2.txt\r\nsub\\b.txt\t3.txt\r\nsub\\deep\\c.txt\t4.txt\r\n");
  EXPECT_EQ(lines_of(result.err),
            (Lines{"Warning: sub\\deep\\back leads back to a folder above it; not entered again",
                   "Warning: sub\\up leads back to a folder above it; not entered again"}));
}

TEST_F(E2ETest, CopiesAreMadeInTheOutputFolderHeldThoughItIsMovedDuringTheRun) {
  // Many sources and one worker, so that the run is under way when its output folder is moved
  // and another made at its name: every copy goes on into the folder that was opened.
  const std::string block(1 << 18, 'x');
  constexpr int count = 300;
  for (int i = 0; i < count; ++i)
    test::write_file(dir_ / ("in/f" + std::to_string(i) + ".bin"), block);
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess process =
      test::start_process(corvanex_with_workers(), with_workers(1, {"*", "in", "out", "t.txt"}),
                          dir_.path(), dir_ / "capture");
  while (!exists("out/1.bin") && !test::has_ended(process)) Sleep(1);
  const bool moved =
      MoveFileW((dir_ / "out").wstring().c_str(), (dir_ / "moved").wstring().c_str());
  const bool made = moved && CreateDirectoryW((dir_ / "out").wstring().c_str(), nullptr);
  const test::ProcessResult result = test::wait_process(process);
  ASSERT_TRUE(moved && made) << GetLastError();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(listing("out"), Lines{});
  EXPECT_EQ(listing("moved").size(), std::size_t{count});
  EXPECT_EQ(table_of(read("t.txt")).size(), std::size_t{count});
}

TEST_F(E2ETest, TheTablesTemporaryIsMadeAndHeldBeforeTheFirstCopy) {
  // One worker and two large sources: the second copy begins only once the first has ended, and
  // the table's own file beside the table must be there already, held open from the start.
  for (const char* name : {"in/a.bin", "in/b.bin"}) {
    test::write_file(dir_ / name, "");
    stdfs::resize_file(dir_ / name, std::uintmax_t{256} << 20);
  }
  stdfs::create_directories(dir_ / "tables");
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess process = test::start_process(
      corvanex_with_workers(), with_workers(1, {"*", "in", "out", "tables\\t.txt"}), dir_.path(),
      dir_ / "capture");
  bool held_before_second_copy = false;
  while (!test::has_ended(process) && !exists("out/2.bin"))
    held_before_second_copy = held_before_second_copy || !listing("tables").empty();
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(held_before_second_copy);
  EXPECT_EQ(listing("tables"), Lines{"t.txt"});
}

// Runs corvanex-table in the temp folder with `input` on its standard input, through a pipe;
// its exit status.
DWORD run_table_tool_on(const stdfs::path& folder, const std::wstring& arguments,
                        const std::string& input) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 1 << 16)) return 1000;
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  DWORD written = 0;
  WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(write_end);
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = startup.hStdError = nul;
  std::wstring command = L"\"" + stdfs::u8path(table_tool()).wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.wstring().c_str(), &startup, &process);
  CloseHandle(read_end);
  CloseHandle(nul);
  if (!started) return 1001;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1002;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status;
}

TEST_F(E2ETest, CtrlCEndsARunWithTheTableOfWhatWasCopiedAndTwiceAtOnce) {
  // Enough files that the run is under way when the key comes.
  for (int i = 0; i < 3000; ++i)
    test::write_file(dir_ / ("in/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"),
                     "file " + std::to_string(i));
  // Sent once more entries are in the output folder than copies can be under way at once (64
  // workers at most): then the run watches for the key, and one copy at least is whole.
  const auto interrupted = [&](const Lines& arguments, const std::string& out, int times) {
    const test::RunningProcess process = start_and_wait_for(corvanex(), arguments, out, 65);
    test::interrupt(process, times);
    return test::wait_process(process);
  };
  // A second Ctrl-C ends the process at once, without a table.
  EXPECT_EQ(interrupted({"*", "in", "out2", "t2.txt"}, "out2", 2).exit_status, 130);
  EXPECT_FALSE(exists("t2.txt"));
  const test::ProcessResult once = interrupted({"*", "in", "out", "t.txt"}, "out", 1);
  EXPECT_EQ(once.exit_status, 130);
  ASSERT_GE(once.out.size(), 13u);
  EXPECT_EQ(once.out.substr(once.out.size() - 13), "Interrupted\r\n");
  const std::size_t copied = expect_copies_of_sources("t.txt", "out", "in");
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, 3000u);
}

TEST_F(E2ETest, TheTableIsReadFromStandardInputAsDash) {
  files({"in/a.txt", "in/b.txt"});
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  EXPECT_EQ(run_table_tool_on(dir_.path(), L"verify - in out", read("t.txt")), 0u);
  // A copy changed is told from the same table on standard input.
  test::write_file(dir_ / "out/2.txt", "changed");
  EXPECT_EQ(run_table_tool_on(dir_.path(), L"verify - in out", read("t.txt")), 3u);
}

TEST_F(E2ETest, RestoreRefusesALineWindowsCannotHoldBeforeWritingAnything) {
  files({"in/a.txt"});
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  // Text that is not UTF-8, and characters no Windows name may hold.
  for (const char* name : {"bad\xff.txt", "a?b.txt", "a*b.txt", "a<b.txt", "a|b.txt"}) {
    SCOPED_TRACE(name);
    test::write_file(dir_ / "t2.txt", std::string("a.txt\t1.txt\r\n") + name + "\t1.txt\r\n");
    const test::ProcessResult result =
        test::run_process(table_tool(), {"restore", "t2.txt", "out", "tree"}, dir_.path());
    expect_refused(result, "line 2 of table file t2.txt: a name in the path cannot be held");
    EXPECT_FALSE(exists("tree"));
  }
}

// corvanex.exe with its manifest's code page entry removed: the process's code page is the
// system's (1252 under Wine), which has no ą and maps ａ to a by a best fit.
std::string without_utf8_code_page(const stdfs::path& folder) {
  std::string manifest = manifest_of(corvanex());
  const std::string entry = ">UTF-8</activeCodePage>";
  const std::size_t at = manifest.find(entry);
  if (at == std::string::npos) return {};
  const std::size_t start = manifest.rfind('<', at);
  manifest.erase(start, at + entry.size() - start);
  stdfs::create_directories(folder);
  const stdfs::path copy = folder / "corvanex-1252.exe";
  stdfs::copy_file(corvanex(), copy);
  const HANDLE update = BeginUpdateResourceW(copy.wstring().c_str(), FALSE);
  if (update == nullptr) return {};
  const bool replaced = UpdateResourceW(update, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), manifest.data(),
                                        static_cast<DWORD>(manifest.size())) != 0;
  if (!EndUpdateResourceW(update, !replaced) || !replaced) return {};
  return copy.u8string();
}

TEST_F(E2ETest, ArgumentsAndNamesAreUnicodeWhateverTheCodePage) {
  files({"in/a.txt", u8"in/\u0105.txt", u8"in/\uff41.txt"});
  const std::string program = without_utf8_code_page(dir_ / "bin");
  ASSERT_FALSE(program.empty()) << "no copy of the program without the UTF-8 code page";
  ASSERT_EQ(manifest_of(program).find("activeCodePage"), std::string::npos);
  for (const char* mask : {u8"\u0105.txt", u8"\uff41.txt"}) {
    SCOPED_TRACE(mask);
    const test::ProcessResult result =
        test::run_process(program, {mask, "in", u8"out\u0105", "t.txt"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read("t.txt"), std::string(mask) + "\t1.txt\r\n");
    EXPECT_EQ(read(u8"out\u0105/1.txt"), std::string("in/") + mask);
    test::remove_tree(dir_ / u8"out\u0105");
  }
}

TEST_F(E2ETest, MaskWithADriveIsRefused) {
  files({"in/a.jpg"});
  const test::ProcessResult result = run({"c:*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_FALSE(exists("out"));
}

}  // namespace
}  // namespace e2e
