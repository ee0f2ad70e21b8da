// The program with a chosen number of copy workers, for tests that compare runs, and where a
// test needs it, with the file numbers already at a given value:
//   corvanex_workers <workers>[,<last number given>] <the program's own arguments...>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "table/copy_and_record.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const int workers = std::atoi(argv[1]);
  if (const char* comma = std::strchr(argv[1], ','))
    table::file_number = static_cast<std::int32_t>(std::atol(comma + 1));
  argv[1] = argv[0];
  return driver::run_command_line(argc - 1, argv + 1, driver::RunOptions{{workers, workers}});
}
