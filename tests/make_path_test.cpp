// The directory requests that make_path makes, recorded instead of made.
#include "driver/make_path.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    static_cast<void>(make_path(c.path, record));  // the requests are what is checked
    EXPECT_EQ(requests, c.expected) << "path \"" << c.path << "\"";
  }
}

TEST(MakePath, FailsAsTheLastRequestUnlessItsNameIsTaken) {
  const fs::Status answers[] = {{},
                                fs::Status::failure(fs::ErrorKind::exists, "exists"),
                                fs::Status::failure(fs::ErrorKind::denied, "denied"),
                                fs::Status::failure(fs::ErrorKind::not_found, "not found")};
  for (const fs::Status& last : answers) {
    SCOPED_TRACE(last.reason);
    static fs::Status given;
    given = last;
    const fs::Status made = make_path("a\\b", [](const char* path) {
      return path == std::string("a\\b") ? given : fs::Status{};
    });
    const bool fails = last.kind == fs::ErrorKind::denied || last.kind == fs::ErrorKind::not_found;
    EXPECT_EQ(made.ok(), !fails);
    if (fails) {
      EXPECT_EQ(made.reason, last.reason);
    }
  }
}

TEST(MakePath, CreatesEveryMissingDirectoryOnDisk) {
  test::TempDir dir;
  const std::string target = (dir.path() / "one").string() + "\\two/three";
  EXPECT_TRUE(make_path(target.c_str()).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "one" / "two" / "three"));
  // All there already: every request finds its name taken, and nothing changes.
  EXPECT_TRUE(make_path(target.c_str()).ok());
  // A file where the last folder goes: its name is taken, and an open tells what it is.
  const std::string file = (dir.path() / "file").string();
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  EXPECT_TRUE(make_path(file.c_str()).ok());
  // Below that file, no folder can be made.
  EXPECT_FALSE(make_path((file + "\\below").c_str()).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "one" / "two" / "three"));
}

}  // namespace
