// The program with a chosen number of copy workers, for tests that compare runs:
//   corvanex_workers <workers> <the program's own arguments...>
#include <cstdlib>

#include "driver/run.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const int workers = std::atoi(argv[1]);
  argv[1] = argv[0];
  return driver::run_command_line(argc - 1, argv + 1, driver::RunOptions{{workers, workers}});
}
