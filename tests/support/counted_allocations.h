// The allocations this test program makes, counted, so that a test can tell how often a piece
// allocates (a container that copies all it holds on every addition shows as one per call).
// Not counted in a sanitizer's build, whose runtime is the allocator.
#pragma once

#include <cstddef>

namespace test {

bool allocations_counted();
std::size_t allocations_so_far();

}  // namespace test
