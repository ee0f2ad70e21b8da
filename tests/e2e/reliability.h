// What a user can rely on when a run is stopped, the disk fills or the tree changes under it:
// the table and the copies agree line for line, and every copy in the table is whole. The cases
// are in files by theme, reliability_test.cpp and full_disk_test.cpp for both builds and
// reliability_posix_test.cpp for what only POSIX has (signals, pipes in the tree, holes).
#pragma once

#include "e2e/harness.h"

namespace e2e {

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ReliabilityTest : public E2ETest {
 protected:
  using E2ETest::start_and_wait_for;
  // The program with `workers` copy workers, started as E2ETest::start_and_wait_for starts it.
  test::RunningProcess start_and_wait_for(int workers, const Lines& arguments,
                                          const std::string& out, std::size_t copies,
                                          const std::string& start = "",
                                          const test::Launch& launch = {}) const {
    return start_and_wait_for(corvanex_with_workers(), with_workers(workers, arguments), out,
                              copies, start, launch);
  }

  void many_files(int count, std::size_t size) const {
    for (int i = 0; i < count; ++i) {
      const std::string name = "in/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin";
      test::write_file(dir_ / name, name + std::string(size, 'x'));
    }
  }
};

}  // namespace e2e
