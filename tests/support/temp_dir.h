// A fresh folder per test, removed afterwards, with helpers to build and read small trees in it.
#pragma once

#include <filesystem>
#include <string>

namespace test {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const stdfs::path& path() const { return path_; }
  // `relative` is UTF-8 text, as every name in the tests is.
  stdfs::path operator/(const std::string& relative) const {
    return path_ / stdfs::u8path(relative);
  }

 private:
  stdfs::path path_;
};

// Removes a tree, also where its names end in a dot or a space (Windows) or its folders are
// read-only (POSIX).
void remove_tree(const stdfs::path& folder);

// Writes `content` to `file`, creating its folders; also where the path is longer than the
// platform's usual limit.
void write_file(const stdfs::path& file, const std::string& content);
// The file's bytes; empty when it cannot be read.
std::string read_file(const stdfs::path& file);

// Makes `path` the working directory while it lives, and restores the previous one.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const stdfs::path& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  stdfs::path previous_;
};

}  // namespace test
