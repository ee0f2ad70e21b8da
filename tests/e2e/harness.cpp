#include "e2e/harness.h"

#include <algorithm>
#include <cstring>

namespace e2e {
namespace {

std::string program_path;
std::string workers_path;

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
const std::string& corvanex_with_workers() {
  return workers_path;
}

Lines lines_of(const std::string& text) {
  Lines lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

Lines with_workers(int workers, const Lines& arguments) {
  Lines all = {std::to_string(workers)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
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

test::ProcessResult E2ETest::run_with_workers(int workers, const Lines& arguments,
                                              bool merge_streams) const {
  return test::run_process(workers_path, with_workers(workers, arguments), dir_.path(),
                           merge_streams);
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
  const struct {
    const char* flag;
    std::string& path;
  } flags[] = {{"--corvanex=", e2e::program_path}, {"--workers=", e2e::workers_path}};
  for (int i = 1; i < argc; ++i)
    for (const auto& flag : flags)
      if (std::strncmp(argv[i], flag.flag, std::strlen(flag.flag)) == 0)
        flag.path = e2e::as_platform_path(argv[i] + std::strlen(flag.flag));
  return RUN_ALL_TESTS();
}
