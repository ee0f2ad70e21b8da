#include "driver/shares.h"

#include <algorithm>

#include "walk/walk.h"

namespace driver {
namespace {

// The folders the walk, and the copies, hold open at most, however many descriptors the run may
// have: each time a threaded process's table of descriptors doubles, the kernel waits for every
// thread to pass a quiet point, and folders held beyond these gain nothing (a warm walk of
// 20,000 folders took twice as long holding 2,000 as holding 250).
constexpr std::size_t folders_worth_holding = 256;

}  // namespace

Shares share_descriptors(const RunOptions& options, std::size_t left,
                         const fs::VolumeTraits& volume) {
  // The walk's own thread: a folder it keeps, one it lists, two while it opens one again
  // through the folders above it.
  constexpr std::size_t walk = 4;
  const std::size_t room = left > walk ? left - walk : 0;
  Shares shares;
  // A copy holds its source and its copy, and a folder held for it (counted below).
  const std::size_t per_copy = std::max<std::size_t>(1, room / 3);
  const copy::CopyWorkers& asked = options.copy_workers;
  const std::size_t most =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(1, asked.most)), per_copy);
  const std::size_t waiting = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(asked.most, asked.waiting)), per_copy);
  // Over a network every copy waits on round trips: more start at once, and reading ahead,
  // which opens every source once more, would only double them.
  const int first =
      volume.remote ? std::max(asked.first, std::min(asked.waiting, remote_start)) : asked.first;
  shares.workers = {std::min(std::max(1, first), static_cast<int>(waiting)), static_cast<int>(most),
                    static_cast<int>(waiting)};
  std::size_t rest = room > 2 * waiting ? room - 2 * waiting : 0;
  // Listing ahead and reading ahead only where there is plenty: each lister holds a folder it
  // keeps and one it lists, and may open one again; each reader a file and its folder.
  if (options.look_ahead && rest >= 64) {
    shares.listers =
        static_cast<unsigned>(std::min<std::size_t>(walk::look_ahead_threads, rest / 16));
    rest -= 4 * shares.listers;
  }
  if (options.read_ahead && !volume.remote && rest >= 64) {
    shares.readers =
        static_cast<unsigned>(std::min<std::size_t>(volume.reads_in_flight, rest / 16));
    rest -= 2 * shares.readers;
  }
  shares.walk_folders = std::clamp<std::size_t>(rest / 2, 1, folders_worth_holding);
  shares.copy_folders = std::clamp<std::size_t>(rest - rest / 2, 1, folders_worth_holding);
  shares.held = walk + 2 * waiting + 4 * std::size_t{shares.listers} +
                2 * std::size_t{shares.readers} + shares.walk_folders + shares.copy_folders;
  return shares;
}

}  // namespace driver
