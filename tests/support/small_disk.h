// A small tmpfs mounted on a folder for the test's lifetime, so that a copy runs out of space
// part way, or a read-only one where nothing can be made. It needs root, as the tests have in
// CI: on Linux through mount(2), under Wine through the host's mount; not on a Windows that is
// no Wine.
#pragma once

#include <filesystem>
#include <string>

namespace test {

class SmallDisk {
 public:
  // Creates `folder` and mounts a tmpfs of `size` ("64k") on it; mounted() tells if it worked.
  SmallDisk(const std::filesystem::path& folder, const std::string& size, bool read_only = false);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  std::string host_folder_;
  bool mounted_ = false;
};

}  // namespace test
