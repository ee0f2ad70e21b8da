// Copies: a regular file copied into a folder under a new name, and how the copy takes its
// place there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/folders.h"
#include "fs/identity.h"
#include "fs/status.h"

namespace fs {

// The renames that put a whole copy at its name.
class NameTaker {
 public:
  // Only where nothing holds the name, in one step: `exists` where something does, or where the
  // system cannot rename so (the caller then looks, and takes it over).
  virtual Status take_if_free() = 0;
  // Over what holds the name.
  virtual Status take_over() = 0;
  // True where take_if_free is one step of the file system's own, even against a name that
  // differs in case alone; false where another rename may come between its look and its rename
  // (Windows: Wine's view of a host folder, some shares), so that its caller keeps its own
  // renames of one folder apart.
  [[nodiscard]] virtual bool one_step() const = 0;

 protected:
  ~NameTaker() = default;
};

// What a copy tells its caller, on the copying thread: the source's size before its bytes are
// copied (so that the caller can add workers for a large one) and its identity.
class CopyWatch {
 public:
  virtual void on_source(std::uint64_t size, const FileId& id) = 0;
  // Asked between blocks of a large file: true ends the copy (`interrupted`), which removes
  // what it wrote.
  virtual bool stop_requested() const { return false; }
  // Told between blocks of a large file: `count` more of its bytes are written (a status line
  // counts them while the file is copied). A clone or a small file may tell nothing.
  virtual void on_bytes(std::uint64_t /*count*/) const {}
  // A whole copy, made, takes its name through this, by one of `taker`'s renames. A watch may
  // first look at what holds the name and refuse (its status is then the copy's, and the copy
  // is removed). `copy` is the identity of the copy, which it keeps at its name.
  virtual Status place(const FileId& copy, NameTaker& taker) {
    static_cast<void>(copy);
    return taker.take_over();
  }

 protected:
  ~CopyWatch() = default;
};

// How a copy takes its place.
enum class Replace {
  // Made at its name: what is there is removed first (a gather's copies: a second interruption
  // removes one under way, see Unfinished).
  direct,
  // Made beside its name as a file of the tool's own, then renamed over what is there, so that
  // nothing torn is ever at the name (a restore); on stable storage once its folder's file
  // system is flushed (Folder::flush_file_system).
  whole,
  // Made at its name, which must be free (`exists` otherwise): nothing is removed or replaced
  // (an update's copies, among files it did not make).
  exclusive,
};

// Copies the regular file `name` in `from` (a link there is followed; `name` may be a relative
// path, names joined by the host's separator) into `to` as `new_name`, replacing what is there
// (a read-only file or a link included, never writing through a link or into a file that
// another name shares). The copy gets the source's permission bits (set-user-ID, set-group-ID
// and sticky only where the copy's owner is the source's, as cp -p keeps them) and its times;
// it keeps the holes of a sparse file. A special file is refused before it is opened. A source
// that shrinks while it is copied fails (`changed`); one that grows is copied up to the length
// it had when its copy began. A copy that fails removes what it wrote. A copy's bytes are on
// their way to the disk when this returns (Folder::flush_file_system puts them there).
Status copy_file(const Folder& from, const std::string& name, const Folder& to,
                 const std::string& new_name, Replace replace = Replace::direct,
                 CopyWatch* watch = nullptr);

// Removes from `folder` what whole copies (Replace::whole) of a process that has ended left
// there: the temporaries it had named when it was killed. Only files of their own name's form
// are removed, and only where neither their process's lock nor the file is held; returns how
// many. Nothing on Windows, where the system removes such a temporary when its process ends.
std::size_t remove_left_temporaries(const Folder& folder);

// Starts reading the bytes of the regular file `name` in `folder` into the system's cache,
// without waiting for them, so that a copy made soon after finds them there. Does nothing where
// the platform has no such request.
void prefetch(const Folder& folder, const std::string& name);

}  // namespace fs
