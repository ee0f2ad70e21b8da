// The process: its arguments, its standard streams, the interruptions it takes and what it
// removes when a second one ends it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fs/folders.h"
#include "fs/status.h"

namespace fs {

// Before anything else is opened: a standard stream that is closed is opened on the null
// device, so that no file the tool opens can take its place; broken pipes are errors that
// writes return, not a signal that ends the process. (On Windows a missing standard handle
// only means that its text goes nowhere.) Where the address space is limited, the threads to
// come are sized to fit it.
void prepare_standard_streams();
// The program's arguments as UTF-8 (on Windows taken from the wide command line); false, with
// the argument that is not valid text, where one cannot be.
bool arguments_as_text(int argc, char** argv, std::vector<std::string>& arguments,
                       std::size_t& invalid);

// Text for standard output. It is buffered, in whole blocks of 64 KiB where stdout is a file
// or pipe (one write per line would cost a system call each), by line on a terminal; each
// "\n" reaches it as the platform's line end.
void write_stdout(const std::string& text);
// Bytes for standard output exactly as they are, in order with the text.
void write_stdout_bytes(const char* data, std::size_t size);
// Writes out what is buffered. The first failure of a write to stdout is kept: from then on
// nothing more is written there, and this returns it.
Status flush_stdout();
// True once a write to standard output has failed, without writing out what is buffered.
bool stdout_failed();
// True when standard output is a terminal or console.
bool stdout_is_terminal();
// True when standard error is a terminal or console.
bool stderr_is_terminal();
// The columns of the terminal or console that standard error shows on, asked anew each time
// (the window may have been resized); 0 where it is none or does not say.
int stderr_columns();
// True where standard error's terminal erases a line by its own sequence (ESC [ K): a terminal
// whose TERM names one other than "dumb". A Windows console is padded with spaces instead.
bool stderr_erases_line();
// A message for standard error, written at once, after stdout has been flushed (so that a log
// that takes both streams reads in order).
void write_stderr(const std::string& text);
// Text for standard error as it is, without flushing stdout (a status line redrawn in place).
void write_stderr_raw(const std::string& text);

// From this call on, the first interruption (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C,
// Ctrl-Break or closing the console) only sets the flag that `interrupted` reads; a second one
// ends the process at once, after removing what the tool had under way of its own (see
// `Unfinished`).
void watch_interruptions();
bool interrupted();
// The exit status for the interruption that came: 128 + its signal's number on POSIX (130 for
// Ctrl-C); 130 on Windows.
int interruption_exit_status();
// Keeps interruptions away from the calling thread (a worker), so that they are taken on the
// main thread.
void keep_interruptions_away();

// A file the tool is writing and has not finished (a copy under way): while one of these holds
// it, a second interruption removes it before the process ends.
class Unfinished {
 public:
  Unfinished(const Folder& folder, const std::string& name);
  ~Unfinished();
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace fs
