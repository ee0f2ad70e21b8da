// A file read whole, the same on every platform: memory that runs out is a refusal, not an abort.
#include <new>
#include <stdexcept>
#include <string>

#include "fs/fs.h"

namespace fs {

Status InputFile::read_all(std::string& bytes) {
  try {
    if (size() > 0) bytes.reserve(static_cast<std::size_t>(size()));
    std::string block(1 << 16, '\0');
    for (;;) {
      std::size_t got = 0;
      Status status = read(block.data(), block.size(), got);
      if (!status.ok()) return status;
      if (got == 0) return {};
      bytes.append(block.data(), got);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  bytes = std::string();
  return Status::failure(ErrorKind::no_resources,
                         "it is larger than the memory this process can have");
}

}  // namespace fs
