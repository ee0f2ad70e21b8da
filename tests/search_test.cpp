// Folder listings: which entries a mask yields, in which order, and how they are marked.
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
  bool folder;
  bool operator==(const Found& other) const { return name == other.name && folder == other.folder; }
};

// Lets a failed comparison print readable entries, a folder with a slash after its name. It stands
// in the namespace of Found because gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.name << (found.folder ? "/" : "");
}

// Keeps the order of the listing, so comparing the result with a vector checks the order as well
// as the names. An entry's name is asked of the listing it belongs to.
std::vector<Found> found_in(const fs::Listing& listing) {
  std::vector<Found> found;
  for (const fs::Listing::Entry& entry : listing.entries)
    found.push_back({listing.name(entry), entry.folder});
  return found;
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.jpg", "A.JPG", "c.txt", "README", "_under.jpg", "a.jpeg"})
      write_file(dir_ / "top" / name, name);
    // A folder whose own name fits *.jpg, so that a test can tell it is still marked as a folder.
    stdfs::create_directories(dir_ / "top" / "sub.jpg");
    stdfs::create_directories(dir_ / "top" / "Inner");
    fs::Result<fs::Folder> top = fs::Folder::open((dir_ / "top").string().c_str());
    ASSERT_TRUE(top.ok());
    top_ = std::move(*top);
  }
  std::vector<Found> list(const char* mask) const { return found_in(top_.list(mask)); }
  test::TempDir dir_;
  // Declared after dir_, so it is destroyed first, before the temporary tree it was opened in.
  fs::Folder top_;
};

// The expected order compares names as if in upper case: "_" (0x5F) comes after "S" (0x53), so
// _under.jpg is last, where lower case would put it first. Likewise a.jpeg precedes A.JPG, since
// "E" comes before "G".
TEST_F(ListingTest, MaskSelectsFilesAndEveryFolderComesInFoldedOrder) {
  const std::vector<Found> jpgs = {{"A.JPG", false},
                                   {"b.jpg", false},
                                   {"Inner", true},
                                   {"sub.jpg", true},
                                   {"_under.jpg", false}};
  EXPECT_EQ(list("*.jpg"), jpgs);
  const std::vector<Found> all = {{"a.jpeg", false}, {"A.JPG", false},     {"b.jpg", false},
                                  {"c.txt", false},  {"Inner", true},      {"README", false},
                                  {"sub.jpg", true}, {"_under.jpg", false}};
  // README has no dot and is still expected, so this mask means the same as "*".
  EXPECT_EQ(list("*.*"), all);
  EXPECT_EQ(list("*"), all);
  // No file for an empty mask; the folders still, for the walk to enter.
  EXPECT_EQ(list(""), (std::vector<Found>{{"Inner", true}, {"sub.jpg", true}}));
}

TEST_F(ListingTest, AFolderBelowIsReachedFromTheOpenOne) {
  write_file(dir_ / "top" / "Inner" / "deep" / "x.txt", "x");
  const fs::Result<fs::Folder> inner = top_.open_folder("Inner", fs::Links::follow);
  ASSERT_TRUE(inner.ok());
  const fs::Result<fs::Folder> deep = inner->open_folder("deep", fs::Links::refuse);
  const fs::Result<fs::Folder> by_path = top_.open_path(fs::host_path("Inner\\deep"));
  ASSERT_TRUE(deep.ok() && by_path.ok());
  // Equal ids show that going down one folder at a time and opening the whole path at once reach
  // the same folder.
  EXPECT_EQ(deep->id(), by_path->id());
  EXPECT_EQ(found_in(deep->list("*")), (std::vector<Found>{{"x.txt", false}}));
  // What cannot be opened as a folder says why, by its kind.
  const struct {
    const char* name;
    fs::ErrorKind kind;
  } cases[] = {
      {"missing", fs::ErrorKind::not_found},
      {"c.txt", fs::ErrorKind::not_a_folder},
  };
  for (const auto& c : cases)
    EXPECT_EQ(top_.open_folder(c.name, fs::Links::follow).status().kind, c.kind) << c.name;
}

TEST_F(ListingTest, EachListingSeesTheFolderAsItIsThenThroughTheSameHandle) {
  EXPECT_EQ(list("*.txt"),
            (std::vector<Found>{{"c.txt", false}, {"Inner", true}, {"sub.jpg", true}}));
  write_file(dir_ / "top" / "d.txt", "d");
  stdfs::remove(dir_ / "top" / "c.txt");
  EXPECT_EQ(list("*.txt"),
            (std::vector<Found>{{"d.txt", false}, {"Inner", true}, {"sub.jpg", true}}));
  // The folder moved away and another made at its name: the open one is still listed.
  stdfs::rename(dir_ / "top", dir_ / "moved");
  // Makes a new folder at the old name. If the listing went by path, it would give other.txt here
  // instead of d.txt.
  write_file(dir_ / "top" / "other.txt", "o");
  EXPECT_EQ(list("*.txt"),
            (std::vector<Found>{{"d.txt", false}, {"Inner", true}, {"sub.jpg", true}}));
}

TEST_F(ListingTest, OnlyTheLongNameIsMatched) {
  // Windows also matches 8.3 short names (PAGE~1.HTM): the same tree must give the same files.
  for (const char* name : {"page.html", "photo.jpeg", "longer name.text"})
    write_file(dir_ / "short" / name, name);
  const fs::Result<fs::Folder> folder = fs::Folder::open((dir_ / "short").string().c_str());
  ASSERT_TRUE(folder.ok());
  // With short names, page.html as PAGE~1.HTM would fit both *.htm and PAGE~1.*. The folder has no
  // subfolders, which would be listed under any mask, so the result must be entirely empty.
  for (const char* mask : {"*.htm", "*.jpg", "*.tex", "PAGE~1.*"})
    EXPECT_TRUE(folder->list(mask).entries.empty()) << mask;
  EXPECT_EQ(found_in(folder->list("*.html")), (std::vector<Found>{{"page.html", false}}));
}

TEST_F(ListingTest, LinksCountAsWhatTheyPointTo) {
  if (test::on_windows()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  stdfs::create_directory_symlink(dir_ / "top" / "Inner", dir_ / "top" / "to_dir.lnk");
  stdfs::create_symlink(dir_ / "top" / "c.txt", dir_ / "top" / "to_file.lnk");
  // The target does not exist, so there is no folder to point to and the link is expected as a
  // file.
  stdfs::create_symlink(dir_ / "nowhere", dir_ / "top" / "dangling.lnk");
  const std::vector<Found> links = {{"dangling.lnk", false},
                                    {"Inner", true},
                                    {"sub.jpg", true},
                                    {"to_dir.lnk", true},
                                    {"to_file.lnk", false}};
  // The mask picks the two links that count as files; to_dir.lnk comes as folders do, whatever the
  // mask.
  EXPECT_EQ(list("*.lnk"), links);
  EXPECT_TRUE(top_.open_folder("to_dir.lnk", fs::Links::follow).ok());
  // The same name that opens when links are followed must fail here with the kind for links, not
  // as a missing or wrong entry.
  EXPECT_EQ(top_.open_folder("to_dir.lnk", fs::Links::refuse).status().kind, fs::ErrorKind::link);
}

}  // namespace
