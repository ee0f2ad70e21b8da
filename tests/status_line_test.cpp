// What the status line keeps of itself on a narrow terminal: whole fields, never a part of one.
#include <gtest/gtest.h>

#include "driver/progress.h"

namespace {

struct Case {
  std::size_t width;
  const char* shown;
};

TEST(StatusLine, ANarrowTerminalGetsWholeFieldsNeverANumberCutShort) {
  const std::string line = "Restored: 10001 of 20001, copies: 9612, 37.5 MiB at 12.5 MiB/s, 0:03";
  const Case cases[] = {
      {200, "Restored: 10001 of 20001, copies: 9612, 37.5 MiB at 12.5 MiB/s, 0:03"},
      {line.size(), "Restored: 10001 of 20001, copies: 9612, 37.5 MiB at 12.5 MiB/s, 0:03"},
      {line.size() - 1, "Restored: 10001 of 20001, copies: 9612, 37.5 MiB at 12.5 MiB/s"},
      {38, "Restored: 10001 of 20001, copies: 9612"},
      {37, "Restored: 10001 of 20001"},  // not "copies: 961", a smaller count
      {24, "Restored: 10001 of 20001"},
      {23, "Restored: 10001 of"},  // the first field alone is too wide: whole words
      {12, "Restored:"},
      {9, "Restored:"},
      {8, ""},
      {0, ""},
  };
  for (const Case& each : cases)
    EXPECT_EQ(driver::Progress::fitted(line, each.width), each.shown) << "width " << each.width;
}

}  // namespace
