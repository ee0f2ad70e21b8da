// The program with a chosen number of copy workers, for tests that compare runs, and where a
// test needs it, with the file numbers already at a given value or without looking ahead:
//   corvanex_workers <workers>[,<setting>...] <the program's own arguments...>
// where a setting is "number=<the last number given>", "no-look-ahead", "no-read-ahead",
// "update" (the arguments are corvanex-table's: update <table file> <mask> <input> <output>) or
// "counts=<file>" (the copy engine's count of copies and bytes, "<copies> <bytes>", written to
// the file once the run has ended) or "table" (the arguments are corvanex-table's, whose restore
// then has these workers); and on Windows "stop=<KIND:TEXT:N>", "signal=<N>", "log=<file>" and
// "hold=<file>", a named point to stop the program at (support/stop_point.h), where on POSIX
// the fault library's CORVANEX_FAULT_STOP_AT serves.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "driver/run.h"
#include "table/copy_and_record.h"
#include "table_tool/tool.h"

#ifdef _WIN32
#include "support/stop_point.h"
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string settings = argv[1];
  driver::RunOptions options{{std::atoi(argv[1]), std::atoi(argv[1])}};
  bool update = false;
  bool table = false;
  std::string counts_file;
  std::string stop_point, stop_log, stop_hold;
  int stop_signal = 9;
  driver::CopyCounts counts;
  for (std::size_t at = settings.find(','); at != std::string::npos;
       at = settings.find(',', at + 1)) {
    const std::string setting = settings.substr(at + 1, settings.find(',', at + 1) - at - 1);
    if (setting.rfind("number=", 0) == 0)
      table::file_number = static_cast<std::int32_t>(std::atol(setting.c_str() + 7));
    else if (setting == "no-look-ahead")
      options.look_ahead = false;
    else if (setting == "no-read-ahead")
      options.read_ahead = false;
    else if (setting == "update")
      update = true;
    else if (setting == "table")
      table = true;
    else if (setting.rfind("counts=", 0) == 0)
      counts_file = setting.substr(7);
    else if (setting.rfind("stop=", 0) == 0)
      stop_point = setting.substr(5);
    else if (setting.rfind("signal=", 0) == 0)
      stop_signal = std::atoi(setting.c_str() + 7);
    else if (setting.rfind("log=", 0) == 0)
      stop_log = setting.substr(4);
    else if (setting.rfind("hold=", 0) == 0)
      stop_hold = setting.substr(5);
    else
      return 64;
  }
  if (!counts_file.empty()) options.counts = &counts;
#ifdef _WIN32
  if (!stop_point.empty() &&
      !test::stop_at(stop_point, stop_signal, stop_log, fs::interrupted, stop_hold))
    return 64;
#else
  // The fault library's on POSIX.
  if (!stop_point.empty() || !stop_log.empty() || !stop_hold.empty() || stop_signal != 9) return 64;
#endif
  argv[1] = argv[0];
  int status = 0;
  if (update && (argc != 7 || std::strcmp(argv[2], "update") != 0)) return 64;
  if (table) {
    status = table_tool::run_command_line(argc - 1, argv + 1, &options.copy_workers);
  } else if (update) {
    fs::prepare_standard_streams();
    fs::watch_interruptions();
    table_tool::UpdateOptions update_options;
    update_options.run = &options;
    update_options.engine = options.counts;
    status = table_tool::update(argv + 3, update_options);
  } else {
    status = driver::run_command_line(argc - 1, argv + 1, options);
  }
  if (!counts_file.empty()) std::ofstream(counts_file) << counts.copies << ' ' << counts.bytes;
  return status;
}
