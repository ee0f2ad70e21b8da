// The program with a chosen number of copy workers, for tests that compare runs, and where a
// test needs it, with the file numbers already at a given value or without looking ahead:
//   corvanex_workers <workers>[,<setting>...] <the program's own arguments...>
// where a setting is "number=<the last number given>", "no-look-ahead" or "no-read-ahead".
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/run.h"
#include "table/copy_and_record.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string settings = argv[1];
  driver::RunOptions options{{std::atoi(argv[1]), std::atoi(argv[1])}};
  for (std::size_t at = settings.find(','); at != std::string::npos;
       at = settings.find(',', at + 1)) {
    const std::string setting = settings.substr(at + 1, settings.find(',', at + 1) - at - 1);
    if (setting.rfind("number=", 0) == 0)
      table::file_number = static_cast<std::int32_t>(std::atol(setting.c_str() + 7));
    else if (setting == "no-look-ahead")
      options.look_ahead = false;
    else if (setting == "no-read-ahead")
      options.read_ahead = false;
    else
      return 64;
  }
  argv[1] = argv[0];
  return driver::run_command_line(argc - 1, argv + 1, options);
}
