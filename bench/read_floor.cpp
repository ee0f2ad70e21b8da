// The floor for a cold copy: every listed file read whole by many threads at once, nothing
// written. No walk, no matching, no table.
//   read_floor <threads> <list file: one path per line>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_floor <threads> <list file>\n");
    return 2;
  }
  std::vector<std::string> files;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) files.push_back(line);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::atoi(argv[1]); ++t) {
    pool.emplace_back([&] {
      std::vector<char> buffer(1 << 16);
      for (std::size_t i; (i = next++) < files.size();) {
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return 0;
}
