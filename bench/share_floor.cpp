// The floor for gathering from a share: every folder below a root listed by many threads at
// once (subfolders found by the entry's type, no look-up of their own), then every file whose
// name ends with the given extension read by many threads at once and written into one folder
// as 1, 2, 3, ... No order, no table, no metadata kept.
//   share_floor <listers> <readers> <root> <extension, such as .jpg> <output folder>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool ends_with(const std::string& name, const std::string& tail) {
  return name.size() >= tail.size() &&
         strcasecmp(name.c_str() + name.size() - tail.size(), tail.c_str()) == 0;
}

std::vector<std::string> list_all(int listers, const std::string& root, const std::string& tail) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> folders{root};
  std::vector<std::string> files;
  int busy = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < listers; ++t) {
    pool.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        ready.wait(lock, [&] { return !folders.empty() || busy == 0; });
        if (folders.empty()) return;
        const std::string folder = folders.front();
        folders.pop_front();
        ++busy;
        lock.unlock();
        std::vector<std::string> subfolders, found;
        if (DIR* dir = opendir(folder.c_str())) {
          while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..")
              subfolders.push_back(folder + "/" + name);
            else if (entry->d_type == DT_REG && ends_with(name, tail))
              found.push_back(folder + "/" + name);
          }
          closedir(dir);
        }
        lock.lock();
        --busy;
        for (std::string& child : subfolders) folders.push_back(std::move(child));
        for (std::string& file : found) files.push_back(std::move(file));
        ready.notify_all();
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return files;
}

bool copy_one(const std::string& source, const std::string& target, std::vector<char>& buffer) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
  }
  if (out >= 0) close(out);
  close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: share_floor <listers> <readers> <root> <extension> <output folder>\n");
    return 2;
  }
  const std::vector<std::string> files = list_all(std::atoi(argv[1]), argv[3], argv[4]);
  const std::string output = argv[5];
  mkdir(output.c_str(), 0777);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::atoi(argv[2]); ++t) {
    pool.emplace_back([&] {
      std::vector<char> buffer(1 << 16);
      for (std::size_t i; (i = next++) < files.size();)
        if (!copy_one(files[i], output + "/" + std::to_string(i + 1), buffer)) failed = true;
    });
  }
  for (std::thread& thread : pool) thread.join();
  return failed || files.empty() ? 1 : 0;
}
