#include "e2e/harness.h"

#include <algorithm>
#include <cstring>

namespace e2e {
namespace {

std::string program_path;

// Wine runs the Windows build with the host's files under drive Z:.
std::string as_platform_path(std::string path) {
  if (!test::on_windows() || path.empty() || path[0] != '/') return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

}  // namespace

const std::string& corvanex() {
  return program_path;
}

std::string Expected::text() const {
  std::string text;
  for (const std::string& path : processed) text += "Processing: " + path + "\n";
  text += "\nDone!\n";
  if (table_written) text += "Table file written: " + table_file + "\n";
  text += "Total file proccessed: " + std::to_string(processed.size()) + "\n";
  if (not_copied > 0) text += "Files not copied: " + std::to_string(not_copied) + "\n";
  return test::console_text(text);
}

test::ProcessResult E2ETest::run(const std::vector<std::string>& arguments,
                                 const std::string& start) const {
  const stdfs::path where = start.empty() ? dir_.path() : dir_ / start;
  stdfs::create_directories(where);
  return test::run_process(program_path, arguments, where);
}

void E2ETest::files(std::initializer_list<const char*> paths) const {
  for (const char* path : paths) test::write_file(dir_ / path, path);
}

std::vector<std::string> E2ETest::listing(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir_ / relative))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* flag = "--corvanex=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
      e2e::program_path = e2e::as_platform_path(argv[i] + std::strlen(flag));
  return RUN_ALL_TESTS();
}
