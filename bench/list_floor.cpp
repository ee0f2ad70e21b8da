// The floor for a cold walk: every folder below a root listed by many threads at once, each
// subfolder found by the entry's type (no look-up of its own). No order, no matching, nothing
// copied.
//   list_floor <threads> <root>
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: list_floor <threads> <root>\n");
    return 2;
  }
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> folders{argv[2]};
  int busy = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < std::atoi(argv[1]); ++t) {
    pool.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        ready.wait(lock, [&] { return !folders.empty() || busy == 0; });
        if (folders.empty()) return;
        const std::string folder = folders.front();
        folders.pop_front();
        ++busy;
        lock.unlock();
        std::vector<std::string> found;
        if (DIR* dir = opendir(folder.c_str())) {
          while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..")
              found.push_back(folder + "/" + name);
          }
          closedir(dir);
        }
        lock.lock();
        --busy;
        for (std::string& child : found) folders.push_back(std::move(child));
        ready.notify_all();
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return 0;
}
