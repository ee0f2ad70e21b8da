// How many of each kind of thread and held folder a run has: what the descriptors the process
// may still open allow, and what the volume of its input suits.
#pragma once

#include <cstddef>

#include "driver/run.h"
#include "fs/fs.h"

namespace driver {

// A copy holds two files and its source's folder, a lister a folder, a reader one file.
struct Shares {
  copy::CopyWorkers workers;
  unsigned listers = 0;
  unsigned readers = 0;
  std::size_t walk_folders = 0;
  std::size_t copy_folders = 0;
  std::size_t held = 0;  // the descriptors all of them may hold at once
};

// The copy workers at the start on a volume reached over a network.
constexpr int remote_start = 16;

// The shares of `left` descriptors, for a run of `options` whose input is on `volume`.
Shares share_descriptors(const RunOptions& options, std::size_t left,
                         const fs::VolumeTraits& volume);

}  // namespace driver
