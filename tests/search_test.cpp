// Directory searches: which entries a pattern yields, in which order, and how they are marked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using test::write_file;
namespace stdfs = std::filesystem;

struct Found {
  std::string name;
  bool directory;
  bool operator==(const Found& other) const {
    return name == other.name && directory == other.directory;
  }
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.name << (found.directory ? "/" : "");
}

// A search for a pattern as the tool's relative paths write it: a folder part, then the mask.
fs::Search search_for(const std::string& pattern) {
  const std::string host = fs::host_path(pattern.c_str());
  const std::size_t cut = host.find_last_of(fs::host_separator());
  if (cut == std::string::npos) return fs::Search("", host.c_str());
  return fs::Search(host.substr(0, cut), host.c_str() + cut + 1);
}

std::vector<Found> search(const std::string& pattern) {
  std::vector<Found> found;
  fs::Search search = search_for(pattern);
  for (fs::FindEntry entry; search.next(entry);)
    found.push_back({entry.name, entry.is_directory()});
  return found;
}

fs::Status search_status(const std::string& pattern) {
  return search_for(pattern).status();
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.jpg", "A.JPG", "c.txt", "README", "_under.jpg", "a.jpeg"})
      write_file(dir_ / "top" / name, name);
    stdfs::create_directories(dir_ / "top" / "sub.jpg");
    stdfs::create_directories(dir_ / "top" / "Inner");
  }
  test::TempDir dir_;
};

TEST_F(SearchTest, MaskSelectsNamesInFoldedOrder) {
  const test::WorkingDirectory inside(dir_ / "top");
  const std::vector<Found> jpgs = {
      {"A.JPG", false}, {"b.jpg", false}, {"sub.jpg", true}, {"_under.jpg", false}};
  EXPECT_EQ(search("*.jpg"), jpgs);
  const std::vector<Found> all = {{".", true},          {"..", true},      {"a.jpeg", false},
                                  {"A.JPG", false},     {"b.jpg", false},  {"c.txt", false},
                                  {"Inner", true},      {"README", false}, {"sub.jpg", true},
                                  {"_under.jpg", false}};
  EXPECT_EQ(search("*.*"), all);
  EXPECT_EQ(search("*"), all);
}

TEST_F(SearchTest, PatternWithAFolderPartSearchesThatFolder) {
  const test::WorkingDirectory inside(dir_.path());
  const std::vector<Found> texts = {{"c.txt", false}};
  EXPECT_EQ(search("top\\*.txt"), texts);
  EXPECT_EQ(search("top/*.txt"), texts);
  EXPECT_EQ(search((dir_ / "top").string() + "\\c.*"), texts);
}

TEST_F(SearchTest, NothingMatchedIsToldApartFromAFolderThatCannotBeListed) {
  const test::WorkingDirectory inside(dir_ / "top");
  // The kind of a failure is the system's; Windows calls a file used as a folder an invalid name.
  const struct {
    const char* pattern;
    fs::ErrorKind kind;
  } cases[] = {
      {"*.png", fs::ErrorKind::none},
      {"", fs::ErrorKind::none},
      {"Inner\\", fs::ErrorKind::none},
      {"Inner\\*.jpg", fs::ErrorKind::none},
      {"missing\\*.*", fs::ErrorKind::not_found},
      {"c.txt\\*.*", test::on_windows() ? fs::ErrorKind::other : fs::ErrorKind::not_a_folder},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(search(c.pattern).empty()) << c.pattern;
    const fs::Status status = search_status(c.pattern);
    EXPECT_EQ(status.kind, c.kind) << c.pattern << ": " << status.reason;
  }
}

TEST_F(SearchTest, EachSearchSeesTheFolderAsItIsThen) {
  const test::WorkingDirectory inside(dir_ / "top");
  EXPECT_EQ(search("*.txt"), (std::vector<Found>{{"c.txt", false}}));
  write_file(dir_ / "top" / "d.txt", "d");
  EXPECT_EQ(search("*.txt"), (std::vector<Found>{{"c.txt", false}, {"d.txt", false}}));
  stdfs::remove(dir_ / "top" / "c.txt");
  EXPECT_EQ(search("*.txt"), (std::vector<Found>{{"d.txt", false}}));
  // The same text names another folder once the working directory has changed.
  const test::WorkingDirectory inner(dir_ / "top" / "Inner");
  EXPECT_TRUE(search("*.txt").empty());
}

TEST_F(SearchTest, OnlyTheLongNameIsMatched) {
  // Windows also matches 8.3 short names (PAGE~1.HTM): the same tree must give the same files.
  for (const char* name : {"page.html", "photo.jpeg", "longer name.text"})
    write_file(dir_ / "short" / name, name);
  const test::WorkingDirectory inside(dir_ / "short");
  EXPECT_TRUE(search("*.htm").empty());
  EXPECT_TRUE(search("*.jpg").empty());
  EXPECT_TRUE(search("*.tex").empty());
  EXPECT_TRUE(search("PAGE~1.*").empty());
  EXPECT_EQ(search("*.html"), (std::vector<Found>{{"page.html", false}}));
}

TEST_F(SearchTest, LinksCountAsWhatTheyPointTo) {
  if (test::on_windows()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const test::WorkingDirectory inside(dir_ / "top");
  stdfs::create_directory_symlink(dir_ / "top" / "Inner", "to_dir.lnk");
  stdfs::create_symlink(dir_ / "top" / "c.txt", "to_file.lnk");
  stdfs::create_symlink(dir_ / "nowhere", "dangling.lnk");
  const std::vector<Found> links = {
      {"dangling.lnk", false}, {"to_dir.lnk", true}, {"to_file.lnk", false}};
  EXPECT_EQ(search("*.lnk"), links);
}

}  // namespace
