// The directory requests that make_path makes, recorded instead of made.
#include "driver/make_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using driver::make_path;

std::vector<std::string> requests;
bool answer = false;

fs::Status record(const char* path) {
  requests.emplace_back(path);
  return answer ? fs::Status{} : fs::Status::failure(fs::ErrorKind::exists, "exists");
}

struct PathCase {
  const char* path;
  std::vector<std::string> expected;
};

TEST(MakePath, RequestsEachPrefixShortestFirstThenTheWholePath) {
  const PathCase cases[] = {
      {"x\\y\\z", {"x", "x\\y", "x\\y\\z"}},
      {"x/y/z", {"x", "x\\y", "x/y/z"}},
      {"out\\", {"out", "out\\"}},
      {"\\x\\y", {"", "\\x", "\\x\\y"}},
      {"D:\\x", {"D:", "D:\\x"}},
      {"x\\\\y", {"x", "x\\", "x\\\\y"}},
      {"", {""}},
      {"plain", {"plain"}},
      {"/abs/dir/", {"", "\\abs", "\\abs\\dir", "/abs/dir/"}},
  };
  for (const PathCase& c : cases) {
    requests.clear();
    make_path(c.path, record);
    EXPECT_EQ(requests, c.expected) << "path \"" << c.path << "\"";
  }
}

TEST(MakePath, ResultIsThatOfTheLastRequest) {
  requests.clear();
  answer = true;
  EXPECT_TRUE(make_path("a\\b", record));
  answer = false;
  EXPECT_FALSE(make_path("a\\b", record));
}

TEST(MakePath, CreatesEveryMissingDirectoryOnDisk) {
  test::TempDir dir;
  const std::string target = (dir.path() / "one").string() + "\\two/three";
  EXPECT_TRUE(make_path(target.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "one" / "two" / "three"));
  // All there already: every request fails, the result is false and nothing changes.
  EXPECT_FALSE(make_path(target.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "one" / "two" / "three"));
}

}  // namespace
