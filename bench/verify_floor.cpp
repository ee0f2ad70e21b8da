// The floor for verify: each listed pair of files read whole and compared, by a given number of
// threads, each taking the next pair. No table, no messages.
//   verify_floor <threads> <list file: a copy's path, a tab, its source's path, per line>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool same(const std::string& one, const std::string& other, std::vector<char>& a,
          std::vector<char>& b) {
  const int x = open(one.c_str(), O_RDONLY | O_CLOEXEC);
  const int y = open(other.c_str(), O_RDONLY | O_CLOEXEC);
  bool equal = x >= 0 && y >= 0;
  while (equal) {
    const ssize_t got = read(x, a.data(), a.size());
    const ssize_t also =
        got > 0 ? read(y, b.data(), static_cast<size_t>(got)) : read(y, b.data(), 1);
    if (got <= 0) {
      equal = got == 0 && also == 0;
      break;
    }
    equal = also == got && std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) == 0;
  }
  if (x >= 0) close(x);
  if (y >= 0) close(y);
  return equal;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_floor <threads> <list file>\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    const std::size_t tab = line.find('\t');
    pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> differs{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::atoi(argv[1]); ++t) {
    pool.emplace_back([&] {
      std::vector<char> a(1 << 18), b(1 << 18);
      for (std::size_t i; (i = next++) < pairs.size();)
        if (!same(pairs[i].first, pairs[i].second, a, b)) differs = true;
    });
  }
  for (std::thread& thread : pool) thread.join();
  return differs ? 1 : 0;
}
