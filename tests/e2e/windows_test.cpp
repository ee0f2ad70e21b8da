// What only the Windows build has: its manifest, the platform's own ways to name a folder, and
// what its copy meets.
#include <windows.h>

#include <fstream>

#include "e2e/harness.h"

namespace e2e {
namespace {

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
