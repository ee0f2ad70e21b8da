// The mask rule and the order of names, shared by every platform's search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(WildcardMatch, FollowsTheMaskRule) {
  const MatchCase cases[] = {
      {"*.jpg", "photo.jpg", true},
      {"*.jpg", "photo.JPG", true},
      {"*.JPG", "photo.jpg", true},
      {"*.jpg", "photo.jpeg", false},
      {"*.jpg", "photo.jpg.txt", false},
      {"*.jpg", ".jpg", true},
      {"*.jpg", "jpg", false},
      {"*", "anything", true},
      {"*", ".", true},
      {"*", "..", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"a.*", "a", true},
      {"a.*", "a.txt", true},
      {"a.*", "ab", false},
      {"a.*", "b.txt", false},
      {"?.txt", "a.txt", true},
      {"?.txt", ".txt", false},
      {"?.txt", "ab.txt", false},
      {"??", "ab", true},
      {"??", "a", false},
      {"[a].txt", "[a].txt", true},
      {"[a].txt", "a.txt", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*ab", "aab", true},
      {"**", "x", true},
      {"", "x", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
      {"\xC3\xA9*", "\xC3\x89t\xC3\xA9", false},  // only ASCII letters fold
      {"_*", "_x", true},
      {"a_b", "A_B", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(fs::wildcard_match(c.mask, c.name), c.matches)
        << "mask \"" << c.mask << "\" name \"" << c.name << "\"";
}

TEST(WildcardMatch, LongNamesDoNotBacktrackWithoutBound) {
  const std::string name(20000, 'a');
  const std::string mask = std::string(50, '*') + "b";
  EXPECT_FALSE(fs::wildcard_match(mask.c_str(), name.c_str()));
  EXPECT_TRUE(fs::wildcard_match("*a*a*a*", name.c_str()));
}

TEST(NameOrder, SortsFoldedToUpperCaseThenByBytes) {
  std::vector<std::string> names = {"b.jpg", "_x", "A.jpg", "a.jpg", "B.JPG",   "ab",
                                    "a",     "Z",  "10",    "9",     ".hidden", "\xC3\xA9"};
  std::sort(names.begin(), names.end(), fs::name_before);
  const std::vector<std::string> expected = {".hidden", "10",    "9",     "a", "A.jpg", "a.jpg",
                                             "ab",      "B.JPG", "b.jpg", "Z", "_x",    "\xC3\xA9"};
  EXPECT_EQ(names, expected);
}

}  // namespace
