// A small tmpfs mounted on a folder for the test's lifetime, so that a copy runs out of space
// part way (needs root, as the tests run in CI). POSIX only.
#pragma once

#include <filesystem>
#include <string>

namespace test {

class SmallDisk {
 public:
  // Creates `folder` and mounts a tmpfs of `size` ("64k") on it; mounted() tells if it worked.
  SmallDisk(const std::filesystem::path& folder, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace test
