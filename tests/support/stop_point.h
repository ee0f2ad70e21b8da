// A named point to stop the program at on Windows, where no library can be loaded into it as the
// fault library is on POSIX: set up by a test program that runs the product's code in its own
// process (workers_main.cpp), before that code runs. Windows only.
#pragma once

#include <string>

namespace test {

// `point` as CORVANEX_FAULT_STOP_AT gives it on POSIX, KIND:TEXT:N: the Nth call of KIND
// ("create": a file made or opened to be made, folders aside; "rename": a file given a name;
// "write": a block written to a file on a disk) whose line ("create <path>", "rename <from>
// <to>", "write <path>", each path with '/' between its parts) holds TEXT, or ends with it
// where TEXT ends in "$". Just before that call "stop <line>" is added to the file `log`, and
// the process is stopped: `signal` 9 ends it at once with the status a kill gives on Linux; 0
// holds the call until the file `hold` exists; any other comes as a Ctrl-C at its console, and
// the call is made once `handled` says the program's handler of it has run. False where the
// point cannot be set up (a KIND it does not know, or the calls not found among the program's
// imports).
bool stop_at(const std::string& point, int signal, const std::string& log, bool (*handled)(),
             const std::string& hold);

}  // namespace test
