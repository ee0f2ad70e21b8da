// corvanex: gathers every file that matches a mask below a folder into one folder, numbered, and
// writes the table that maps each relative path to its new name.
#include "driver/report.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    print_usage();
    return exit_usage;
  }
  const Arguments arguments{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "filetable.txt"};
  const RunResult result = run(arguments);
  if (!result.refusal.empty())
    report_error(result.refusal);
  else
    print_summary(arguments.table_file_name, result);
  return exit_status(result);
}
