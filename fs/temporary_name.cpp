#include "fs/temporary_name.h"

#include <functional>
#include <random>
#include <thread>

namespace fs {

std::string temporary_name() {
  // The thread's own mixed in: threads that start at once never draw the same names.
  static thread_local std::mt19937 random(
      std::random_device{}() ^
      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return ".cvx" + std::to_string(random() % 100000000);
}

}  // namespace fs
