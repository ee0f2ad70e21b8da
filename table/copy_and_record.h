// What the tool does with each file that the walk hands over: announce it, give it the next
// number, copy it into the output directory as <number>.<extension> and record its table line.
// A copy that fails is reported to the context's caller, keeps its number and gets no line.
#pragma once

#include <cstdint>
#include <string>

#include "table/file_table.h"

struct CopyFailure {
  const char* relative_path;
  const char* destination;
  const char* reason;
};

struct WalkContext {
  const char* output_dir;
  FileTable* table;
  void (*on_failure)(const CopyFailure& failure, void* user) = nullptr;
  void* user = nullptr;
  int failures = 0;
};

// The number of the file handled last: 0 at start, one more per file, never reset.
extern std::int32_t file_number;

// The extension of the last component of a relative path: what follows its last dot, or empty.
std::string file_extension(const char* path);

// The per-file handler for the walk; `user_data` is the WalkContext.
void copy_and_record(const char* relative_path, void* user_data);
