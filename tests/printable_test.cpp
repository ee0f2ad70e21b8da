// How both programs show a name in a message: as it is, or whole in $'...' where it holds
// something a terminal would act on, a line would break at, that is not text or that prints as
// nothing; in quotes where a space at an end would pass for the message's own.
#include <gtest/gtest.h>

#include "driver/report.h"

namespace {

struct Case {
  const char* name;
  const char* shown;
  const char* quoted;  // the same as a quoted word of a message
};

TEST(Printable, ANameIsShownAsItIsOrWholeInShellQuotes) {
  const Case cases[] = {
      {"plain.jpg", "plain.jpg", "'plain.jpg'"},
      {"sub\\b.jpg", "sub\\b.jpg", "'sub\\b.jpg'"},  // a table's separator stands as it is
      {"café Σίσυφος €𝄞.jpg", "café Σίσυφος €𝄞.jpg", "'café Σίσυφος €𝄞.jpg'"},
      {"it's.jpg", "it's.jpg", "$'it\\'s.jpg'"},
      {"tab\there.pdf", "$'tab\\there.pdf'", "$'tab\\there.pdf'"},
      {"sub\\tab\there.pdf", "$'sub\\\\tab\\there.pdf'", "$'sub\\\\tab\\there.pdf'"},
      {"line\nfeed\r.jpg", "$'line\\nfeed\\r.jpg'", "$'line\\nfeed\\r.jpg'"},
      {"a\x1b[31mred\x07\x7f", "$'a\\x1b[31mred\\x07\\x7f'", "$'a\\x1b[31mred\\x07\\x7f'"},
      {"it's\t", "$'it\\'s\\t'", "$'it\\'s\\t'"},
      {"c1\xc2\x9b.jpg", "$'c1\\u009b.jpg'", "$'c1\\u009b.jpg'"},      // C1 CSI, as UTF-8
      {"nbsp\xc2\xa0.jpg", "nbsp\xc2\xa0.jpg", "'nbsp\xc2\xa0.jpg'"},  // the first after C1
      {"caf\xe9.jpg", "$'caf\\xe9.jpg'", "$'caf\\xe9.jpg'"},           // Latin-1
      {"over\xc0\xaf", "$'over\\xc0\\xaf'", "$'over\\xc0\\xaf'"},      // overlong "/"
      {"over\xe0\x80\xaf", "$'over\\xe0\\x80\\xaf'", "$'over\\xe0\\x80\\xaf'"},
      {"half\xed\xa0\x80", "$'half\\xed\\xa0\\x80'", "$'half\\xed\\xa0\\x80'"},  // a surrogate
      {"big\xf4\x90\x80\x80", "$'big\\xf4\\x90\\x80\\x80'", "$'big\\xf4\\x90\\x80\\x80'"},
      {"cut\xe2\x82", "$'cut\\xe2\\x82'", "$'cut\\xe2\\x82'"},  // ends inside a character
      {"lone\x80", "$'lone\\x80'", "$'lone\\x80'"},
      {"$'x'", "$'$\\'x\\''", "$'$\\'x\\''"},  // else it would read as quoted
      {"", "", "''"},
      // What prints as nothing, yet makes the name another: escaped as the controls are.
      {"\xef\xbb\xbf"
       "a.txt",
       "$'\\ufeffa.txt'", "$'\\ufeffa.txt'"},  // a byte order mark
      {"zero\xe2\x80\x8bwidth", "$'zero\\u200bwidth'", "$'zero\\u200bwidth'"},
      {"soft\xc2\xadhyphen", "$'soft\\u00adhyphen'", "$'soft\\u00adhyphen'"},
      {"turn\xe2\x80\xaegpj.exe", "$'turn\\u202egpj.exe'", "$'turn\\u202egpj.exe'"},
      {"tab\t\xef\xbb\xbf", "$'tab\\t\\ufeff'", "$'tab\\t\\ufeff'"},
      // A space at an end, which would pass for the message's own: the name in quotes.
      {"a.txt ", "'a.txt '", "'a.txt '"},
      {" a.txt", "' a.txt'", "' a.txt'"},
      {"in/a b.txt", "in/a b.txt", "'in/a b.txt'"},
      {"it's ", "$'it\\'s '", "$'it\\'s '"},
      {"no-break\xc2\xa0", "'no-break\xc2\xa0'", "'no-break\xc2\xa0'"},
      {"ideographic\xe3\x80\x80", "'ideographic\xe3\x80\x80'", "'ideographic\xe3\x80\x80'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver::printable(c.name), c.shown) << c.name;
    EXPECT_EQ(driver::quoted(c.name), c.quoted) << c.name;
  }
  // A reason that holds a name among its words: escaped the same way, not quoted whole.
  EXPECT_EQ(driver::escaped("line 2: a name cannot be held: bad\xff.txt"),
            "line 2: a name cannot be held: bad\\xff.txt");
  EXPECT_EQ(driver::escaped("line 3: it's fine"), "line 3: it's fine");
}

}  // namespace
