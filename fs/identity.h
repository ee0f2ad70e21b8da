// What tells files apart: the identity of a file or folder, what a name stands for, and the
// stamp that tells a copy from its source without reading either.
#pragma once

#include <cstdint>
#include <initializer_list>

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

// The system's units of a modification time in a second (POSIX: nanoseconds; Windows: 100 ns).
extern const std::int64_t time_units_per_second;
// The bits a file system that keeps none gives every file (POSIX: 0777, as FAT and exFAT through
// FUSE show them; Windows: none such).
extern const std::uint32_t bits_not_kept;

// True where `copy` may be a copy of `source` as its file system keeps a copy's stamp: the same
// type and size, the same bits (unless the copy's are the bits of a file system that keeps none,
// where no copy could have others), and a modification time that is the source's, or the source's
// as a file system that keeps coarser times (FAT's 2 s, exFAT's 10 ms, a whole second, a
// microsecond) keeps it: the copy's time a whole number of those steps, less than one step from
// the source's. A finer time is never taken for a coarser one.
inline bool kept_as(const FileStamp& source, const FileStamp& copy) {
  if (source.type != copy.type || source.size != copy.size ||
      (source.bits != copy.bits && copy.bits != bits_not_kept))
    return false;
  if (source.modified == copy.modified) return true;
  const std::int64_t second = time_units_per_second;
  const std::int64_t difference = source.modified > copy.modified ? source.modified - copy.modified
                                                                  : copy.modified - source.modified;
  for (const std::int64_t step : {2 * second, second, second / 100, second / 1000000}) {
    if (step <= 1) continue;
    if (copy.modified % step == 0 && difference < step) return true;
  }
  return false;
}

}  // namespace fs
