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
      // Only the final ".*" may go: the name without it must then hold no dot at all.
      {"*.b.*", "a.b", false},
      {"*.b.*", "a.b.c", true},
      {"*.b.*", "a.c", false},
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
      // Letters of every script fold as Windows folds them: é/É, σ/Σ, ж/Ж, full-width ａ/Ａ.
      {"\xC3\xA9*.jpg",
       "\xC3\x89"
       "1.jpg",
       true},
      {"*\xCF\x83", "\xCE\xA3", true},
      {"\xD0\x96*", "\xD0\xB6\xD1\x83\xD0\xBA", true},
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},
      // ... and no further: dotless ı is no I, long ſ no S, final ς no Σ.
      {"I", "\xC4\xB1", false},
      {"s", "\xC5\xBF", false},
      {"\xCE\xA3", "\xCF\x82", false},
      // "?" is one character, whatever its length in bytes; an emoji too.
      {"?.jpg", "\xC3\xA9.jpg", true},
      {"?.jpg", "\xF0\x9F\x98\x80.jpg", true},
      {"??.jpg", "\xF0\x9F\x98\x80.jpg", false},
      // Bytes that are not UTF-8 stand for themselves, and "?" takes one of them.
      {"\xFF*",
       "\xFF"
       "abc",
       true},
      {"?abc",
       "\xFE"
       "abc",
       true},
      {"\xC3*", "\xC3\xA9", false},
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

TEST(NameOrder, SortsAsNtfsDoes) {
  // As Windows lists a folder of these names on NTFS: each UTF-16 unit folded to upper case,
  // the units compared, ties by the units themselves; names that are not UTF-8 last.
  const std::vector<std::string> expected = {
      ".hidden",
      "10",
      "9",
      "a",
      "A.jpg",
      "a.jpg",
      "ab",
      "B.JPG",
      "b.jpg",
      "Z",
      "_x",
      "\xC3\xA9"
      "a.jpg",  // éa before Éb: É and é fold alike
      "\xC3\x89"
      "b.jpg",
      "\xC4\xB1",  // dotless ı does not fold, and comes after them
      "\xC5\xBF",  // long ſ likewise
      "\xCE\xA3",  // Σ, then σ, which folds to it
      "\xCF\x83",
      "\xCF\x82",          // final ς does not fold: after both
      "\xF0\x9F\x98\x80",  // an emoji is a surrogate pair, D83D DE00 ...
      "\xEE\x80\x80",      // ... before U+E000, a private-use character
      "\xEF\xBC\xA1",      // full-width Ａ (FF21), then ａ, which folds to it
      "\xEF\xBD\x81",
      "\xEF\xBF\xBD",  // the replacement character
      "\xC3",          // not UTF-8: after everything that is
      "\xFF"
      "a",
  };
  std::vector<std::string> names(expected.rbegin(), expected.rend());
  std::sort(names.begin(), names.end(), fs::name_before);
  EXPECT_EQ(names, expected);
}

TEST(NameOrder, AListingOfAsciiNamesAloneIsInTheOrderOfNameBefore) {
  // Sorted without keys, by its own comparison: a name before the longer names it begins, the
  // characters between the cases ([ _ `) after the upper case as the folded names have them.
  const std::vector<std::string> expected = {".hidden", "10",  "9",    "a",  "A.jpg", "a.jpg", "ab",
                                             "Abc",     "abc", "abcd", "a~", "B.JPG", "b.jpg", "Z",
                                             "[",       "_x",  "`",    "{",  "~"};
  std::vector<std::string> by_name(expected.rbegin(), expected.rend());
  std::sort(by_name.begin(), by_name.end(), fs::name_before);
  ASSERT_EQ(by_name, expected);
  for (const bool reversed : {false, true}) {
    fs::Listing listing;
    std::vector<std::string> given = expected;
    if (reversed) std::reverse(given.begin(), given.end());
    for (const std::string& name : given) listing.add(name, {});
    listing.sort();
    std::vector<std::string> sorted;
    for (const fs::Listing::Entry& entry : listing.entries) sorted.push_back(listing.name(entry));
    EXPECT_EQ(sorted, expected) << (reversed ? "given reversed" : "given in order");
  }
}

TEST(NameOrder, AFolderOfNamesEqualButForCaseIsOrderedByTheirUnits) {
  // A listing of ASCII names alone is sorted without keys: it must give the same order.
  const std::vector<std::vector<std::string>> cases = {
      {"A.txt", "a.txt"},
      {"A", "a", "B", "b"},
      {"AB.txt", "Ab.txt", "aB.txt", "ab.txt"},
  };
  for (const std::vector<std::string>& expected : cases) {
    for (const bool reversed : {false, true}) {
      fs::Listing listing;
      if (reversed)
        for (auto name = expected.rbegin(); name != expected.rend(); ++name) listing.add(*name, {});
      else
        for (const std::string& name : expected) listing.add(name, {});
      listing.sort();
      std::vector<std::string> sorted;
      for (const fs::Listing::Entry& entry : listing.entries) sorted.push_back(listing.name(entry));
      std::vector<std::string> by_name = expected;
      std::sort(by_name.begin(), by_name.end(), fs::name_before);
      EXPECT_EQ(by_name, expected);
      EXPECT_EQ(sorted, expected) << expected.front() << (reversed ? ", given reversed" : "");
    }
  }
}

}  // namespace
