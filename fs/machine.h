// The machine the process runs on: its processors, its descriptors and what a volume is.
#pragma once

#include <cstddef>

#include "fs/folders.h"

namespace fs {

// The processors this process may run on (its affinity and its share of a CPU quota).
unsigned usable_processors();
// Where the address space is limited (ulimit -v), the stacks of the threads a run adds come out
// of a share of the limit set aside at the start, so that the heap's room is the same whatever
// starts: false once that share is used up (the caller goes on with the threads it has). Asked
// only just before a thread is started, which it counts.
bool room_for_a_thread();
// True where the process's address space is limited.
bool address_space_limited();
// How many descriptors (or handles) the process may hold open at once, raised to what the system
// allows first (its own count of those already open is the caller's).
std::size_t descriptor_limit();
// Descriptors the process holds open now.
std::size_t descriptors_open();
// Makes room in the process's table of descriptors for `count` at once, now, before threads
// share it: grown while threads run, the table makes every one of them wait (POSIX; Windows has
// no such table).
void make_room_for_descriptors(std::size_t count);
// What the volume that `folder` is on is: reads in flight suited to it, and whether it is
// reached over a network (where every request costs a round trip).
struct VolumeTraits {
  unsigned reads_in_flight = 32;  // 1 on a disk whose heads seek
  bool remote = false;
};
VolumeTraits volume_traits(const Folder& folder);

}  // namespace fs
