// What only the Windows build has: its manifest, the platform's own ways to name a folder, and
// what its copy meets.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "e2e/harness.h"

namespace e2e {
namespace {

// The same folder through drive Z:, which Wine maps to the host's root; empty elsewhere.
std::string through_drive_z(const stdfs::path& folder) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  UnixName unix_name = nullptr;
  std::memcpy(&unix_name, &found, sizeof unix_name);
  if (unix_name == nullptr) return {};
  char* name = unix_name(folder.wstring().c_str());
  if (name == nullptr) return {};
  std::string path = name;
  HeapFree(GetProcessHeap(), 0, name);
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
                  ": the file shrank while it was copied"});
  EXPECT_EQ(read("filetable.txt"), "small.bin\t2.bin\r\n");
  EXPECT_EQ(listing("out"), Lines{"2.bin"});
}

TEST_F(E2ETest, MaskWithADriveIsRefused) {
  files({"in/a.jpg"});
  const test::ProcessResult result = run({"c:*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_FALSE(exists("out"));
}

}  // namespace
}  // namespace e2e
