// What tells files apart: the identity of a file or folder, what a name stands for, and the
// stamp that tells a copy from its source without reading either.
#pragma once

#include <cstdint>

namespace fs {

// Identity of a file or folder, the same for every path and name that reaches it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};

// What a name stands for, links followed: nothing, a regular file, a folder, or something else
// (a device, a pipe, a socket).
enum class FileType { missing, regular, folder, other };

// What tells a copy from its source without reading either: the type, the size in bytes, the
// modification time (in the system's own units, since a copy is given its source's) and the
// bits a copy is given (POSIX: the mode's 07777; Windows: read-only, hidden, system, not
// indexed). The identity is told, not compared: a copy is another file.
struct FileStamp {
  FileType type = FileType::missing;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint32_t bits = 0;
  FileId id;
  bool operator==(const FileStamp& other) const {
    return type == other.type && size == other.size && modified == other.modified &&
           bits == other.bits;
  }
};

}  // namespace fs
