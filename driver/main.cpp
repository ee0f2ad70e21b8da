// corvanex: gathers every file that matches a mask below a folder into one folder, numbered, and
// writes the table that maps each relative path to its new name.
#include "driver/run.h"
#include "table/copy_pool.h"

int main(int argc, char** argv) {
  return run_command_line(argc, argv, RunOptions{default_copy_workers()});
}
