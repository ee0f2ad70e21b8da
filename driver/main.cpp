// corvanex: gathers every file that matches a mask below a folder into one folder, numbered, and
// writes the table that maps each relative path to its new name.
#include "copy/copy_pool.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  return driver::run_command_line(argc, argv, driver::RunOptions{copy::default_copy_workers()});
}
