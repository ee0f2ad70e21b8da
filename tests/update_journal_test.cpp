// The update's journal: what it writes it reads back, and anything else is refused; its names
// and its temporaries' names never have a copy's form.
#include "table_tool/update_journal.h"

#include <gtest/gtest.h>

#include <vector>

#include "table/table_line.h"

namespace table_tool {
namespace {

TEST(UpdateJournal, ReadsBackWhatItWrites) {
  Journal journal;
  journal.output = fs::FileId{9, 0x20};
  journal.tokens = {"00000000000000ff", "0123456789abcdef"};
  journal.entries = {{"a.txt", "1.txt", {1, 2}},
                     {"sub\\b.jpg", ".cvxt-00000000000000ff-7.jpg", {3, 0xabc}}};
  const std::string bytes = journal_bytes(journal);
  EXPECT_EQ(bytes,
            "corvanex update journal 3\r\noutput 0000000000000009:0000000000000020\r\n"
            "token 00000000000000ff\r\ntoken 0123456789abcdef\r\n"
            "a.txt\t1.txt\t0000000000000001:0000000000000002\r\n"
            "sub\\b.jpg\t.cvxt-00000000000000ff-7.jpg\t0000000000000003:0000000000000abc\r\n");
  Journal back;
  ASSERT_TRUE(read_journal(bytes, back));
  EXPECT_EQ(back.tokens, journal.tokens);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[1].relative_path, "sub\\b.jpg");
  EXPECT_EQ(back.entries[1].place, ".cvxt-00000000000000ff-7.jpg");
  EXPECT_EQ(back.entries[1].id, (fs::FileId{3, 0xabc}));
  EXPECT_EQ(back.output, journal.output);
}

// One that an update wrote before the journal knew its output folder: read as it is.
TEST(UpdateJournal, ReadsTheFormBeforeIt) {
  Journal back;
  ASSERT_TRUE(
      read_journal("corvanex update journal 2\r\ntoken 00000000000000ff\r\n"
                   "a.txt\t1.txt\t0000000000000001:0000000000000002\r\n",
                   back));
  EXPECT_FALSE(back.output);
  EXPECT_EQ(back.tokens, std::vector<std::string>{"00000000000000ff"});
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].id, (fs::FileId{1, 2}));
}

// The output folder's volume under another number, the folder the same: the copies there are
// known by that number; another folder, or a journal that knew none, changes nothing.
TEST(UpdateJournal, ItsIdentitiesFollowTheOutputFolderToAnotherVolumeNumber) {
  struct Case {
    std::optional<fs::FileId> known;
    fs::FileId now;
    std::uint64_t volume;  // of the entry of volume 7 afterwards
  };
  const Case cases[] = {{fs::FileId{7, 40}, {8, 40}, 8},
                        {fs::FileId{7, 40}, {8, 41}, 7},
                        {fs::FileId{7, 40}, {7, 40}, 7},
                        {std::nullopt, {8, 40}, 7}};
  for (const Case& c : cases) {
    Journal journal;
    journal.output = c.known;
    journal.entries = {{"a.txt", "1.txt", {7, 2}}, {"b.txt", "2.txt", {5, 3}}};
    follow_output(journal, c.now);
    EXPECT_EQ(journal.entries[0].id, (fs::FileId{c.volume, 2}));
    EXPECT_EQ(journal.entries[1].id, (fs::FileId{5, 3}));  // another volume's: not the folder's
  }
}

TEST(UpdateJournal, ItsNamesNeverMeetTheCopies) {
  const std::string token = new_token();
  EXPECT_NE(token, new_token());
  for (const std::string& table :
       std::vector<std::string>{"t.txt", "5", "5.", "12.jpg.update", std::string(252, 'T')}) {
    const std::string name = journal_name(table);
    SCOPED_TRACE(table);
    EXPECT_FALSE(table::has_copy_form(name));
    EXPECT_EQ(name.size(), journal_name("t").size());  // fits wherever the table does
    EXPECT_EQ(name[0], '.');
  }
  EXPECT_NE(journal_name("t.txt"), journal_name("T.txt"));
  const std::string made = temporary_name(token, "12.txt", false);
  const std::string aside = temporary_name(token, "12.txt", true);
  EXPECT_NE(made, aside);
  for (const std::string& name : {made, aside}) {
    EXPECT_FALSE(table::has_copy_form(name)) << name;
    EXPECT_TRUE(is_temporary_of(name, token)) << name;
    EXPECT_FALSE(is_temporary_of(name, new_token())) << name;
  }
  EXPECT_FALSE(is_temporary_of("12.txt", token));
}

TEST(UpdateJournal, RefusesWhatAnUpdateDidNotWrite) {
  const char* const refused[] = {
      "",
      "corvanex update journal 2",                                // no line end
      "corvanex update journal 1\r\n",                            // another form
      "corvanex update journal 2\r\ntoken 0fg\r\n",               // not a token
      "corvanex update journal 2\r\ntoken \r\n",                  //
      "corvanex update journal 2\r\na.txt 1.txt\r\n",             // no tab
      "corvanex update journal 2\r\na.txt\t1.txt\r\n",            // no identity
      "corvanex update journal 2\r\na.txt\t1.txt\t1\r\n",         // half of one
      "corvanex update journal 2\r\na.txt\tnotes.md\t1:2\r\n",    // neither copy nor temporary
      "corvanex update journal 2\r\na.txt\t.cvxt-x/y\t1:2\r\n",   // a separator
      "corvanex update journal 2\r\na.txt\t1.txt\t1:2\r\nb.txt",  // a last line without its end
      "a.txt\t1.txt\r\n",                                         // a table, not a journal
      "corvanex update journal 2\r\noutput 1:2\r\n",              // the form before knew none
      "corvanex update journal 3\r\noutput 1\r\n",                // half of one
      "corvanex update journal 3\r\ntoken 00000000000000ff\r\noutput 1:2\r\n",  // not first
  };
  for (const char* bytes : refused) {
    Journal journal;
    EXPECT_FALSE(read_journal(bytes, journal)) << bytes;
  }
}

}  // namespace
}  // namespace table_tool
