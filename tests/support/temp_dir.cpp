#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace test {

TempDir::TempDir() {
  static std::atomic<unsigned> sequence{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::ostringstream name;
    name << "corvanex-test-" << stamp << "-" << sequence++;
    path_ = stdfs::temp_directory_path() / name.str();
    if (stdfs::create_directory(path_))
      break;
  }
  path_ = stdfs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only or unlistable folders behind; open them up before removal.
  for (auto it = stdfs::recursive_directory_iterator(path_, ignored);
       it != stdfs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
  }
  stdfs::remove_all(path_, ignored);
}

void write_file(const stdfs::path& file, const std::string& content) {
  if (file.has_parent_path())
    stdfs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

WorkingDirectory::WorkingDirectory(const stdfs::path& path) : previous_(stdfs::current_path()) {
  stdfs::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  stdfs::current_path(previous_, ignored);
}

}  // namespace test
