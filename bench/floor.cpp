// The floor for a copy benchmark: does nothing but open, copy and close the listed files into
// one folder, with a given number of threads. No walk, no matching, no table, no metadata.
//   floor <threads> <list file: one source path per line> <output folder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool copy_one(const std::string& source, const std::string& target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  fstat(in, &info);
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  for (off_t left = info.st_size; ok && left > 0;) {
    const ssize_t sent = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    ok = sent > 0;
    left -= sent;
  }
  if (out >= 0) close(out);
  close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor <threads> <list file> <output folder>\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  std::vector<std::string> sources;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) sources.push_back(line);
  const std::string output = argv[3];
  mkdir(output.c_str(), 0777);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < sources.size();)
        if (!copy_one(sources[i], output + "/" + std::to_string(i + 1))) failed = true;
    });
  }
  for (std::thread& thread : pool) thread.join();
  return failed ? 1 : 0;
}
