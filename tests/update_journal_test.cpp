// The update's journal: what it writes it reads back, and anything else is refused.
#include "table_tool/update_journal.h"

#include <gtest/gtest.h>

namespace table_tool {
namespace {

TEST(UpdateJournal, ReadsBackWhatItWrites) {
  Journal journal;
  journal.generation = 3;
  journal.table_digest = table_digest("a.txt\t1.txt\r\n");
  journal.entries = {{"a.txt", "1.txt"}, {"sub\\b.jpg", ".cvxu2-7.jpg"}, {"", "99."}};
  const std::string bytes = journal_bytes(journal);
  EXPECT_EQ(
      bytes,
      "corvanex update 3 6c42f15234b24ab9\r\na.txt\t1.txt\r\nsub\\b.jpg\t.cvxu2-7.jpg\r\n\t99."
      "\r\n");
  Journal back;
  ASSERT_TRUE(read_journal(bytes, back));
  EXPECT_EQ(back.generation, 3u);
  EXPECT_EQ(back.table_digest, journal.table_digest);
  ASSERT_EQ(back.entries.size(), 3u);
  EXPECT_EQ(back.entries[1].relative_path, "sub\\b.jpg");
  EXPECT_EQ(back.entries[1].place, ".cvxu2-7.jpg");
  EXPECT_EQ(back.entries[2].relative_path, "");
  // Another table, another digest: so an update tells the table it began from.
  EXPECT_NE(table_digest("a.txt\t1.txt\r\n"), table_digest("a.txt\t2.txt\r\n"));
  EXPECT_EQ(table_digest(""), 14695981039346656037u);
}

TEST(UpdateJournal, ATemporaryIsNeverACopysNameNorAnEarlierUpdates) {
  Journal journal;
  journal.generation = 2;
  EXPECT_EQ(temporary_of(journal, {"a.txt", "12.txt"}), ".cvxu2-12.txt");
  // Already waiting from an earlier update: it stays where it is.
  EXPECT_EQ(temporary_of(journal, {"a.txt", ".cvxu1-12.txt"}), ".cvxu1-12.txt");
  // A new copy waits apart from the old copy of the same number.
  EXPECT_EQ(waiting_copy(journal, "12.txt"), ".cvxu2+12.txt");
  EXPECT_TRUE(is_temporary(".cvxu2+12.txt"));
  EXPECT_FALSE(is_temporary("12.txt"));
  EXPECT_EQ(journal_name("t.txt"), "t.txt.update");
}

TEST(UpdateJournal, RefusesWhatAnUpdateDidNotWrite) {
  const char* const refused[] = {
      "",
      "corvanex update 1 00000000000000ff",                           // no line end
      "corvanex update 1 00000000000000fg\r\n",                       // not a digest
      "corvanex update 1 00000000000000FF\r\n",                       // not as written
      "corvanex update 1 0ff\r\n",                                    // too short
      "corvanex update 1\r\n",                                        // no digest
      "corvanex update x 00000000000000ff\r\n",                       // no generation
      "corvanex update  00000000000000ff\r\n",                        //
      "corvanex update 1234567890 00000000000000ff\r\n",              // too large
      "corvanex update 1 00000000000000ff\r\na.txt 1.txt\r\n",        // no tab
      "corvanex update 1 00000000000000ff\r\na.txt\t1.txt\t2\r\n",    // two tabs
      "corvanex update 1 00000000000000ff\r\na.txt\tnotes.md\r\n",    // neither copy nor temporary
      "corvanex update 1 00000000000000ff\r\na.txt\t.cvxu1-x/y\r\n",  // a separator
      "corvanex update 1 00000000000000ff\r\na.txt\t1.txt\r\nb.txt",  // a last line without its end
      "a.txt\t1.txt\r\n",                                             // a table, not a journal
  };
  for (const char* bytes : refused) {
    Journal journal;
    EXPECT_FALSE(read_journal(bytes, journal)) << bytes;
  }
}

}  // namespace
}  // namespace table_tool
