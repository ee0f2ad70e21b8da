// Files read from the start and files written whole: a written file is put in its place only by
// its commit, after a last look that what is there is still what was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fs/folders.h"
#include "fs/identity.h"
#include "fs/status.h"

namespace fs {

// A regular file read from the start.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The regular file `name` in `folder` (a link there is followed; `name` may be a relative
  // path, names joined by the host's separator).
  Status open(const Folder& folder, const std::string& name);
  // As open, for a name that a listing of its folder told a regular file
  // (Listing::Entry::regular): no look at it before the open, so what is there now, where it is no
  // longer such a file, is refused once open (a pipe without waiting for its writer).
  Status open_listed(const Folder& folder, const std::string& name);
  // A file the user named: a regular file, a pipe or a terminal ("-" is standard input).
  Status open_typed(const char* path);
  // Its size where it is a regular file; 0 for a pipe.
  std::uint64_t size() const;
  // Reads up to `size` bytes; `got` 0 at the end.
  Status read(char* buffer, std::size_t size, std::size_t& got);
  // Reads the rest of it into `bytes` (a regular file or a stream); refused (no_resources)
  // where it is more than this process can hold.
  Status read_all(std::string& bytes);

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
};

// A file written whole. A regular file, or a name not yet taken, is written to a temporary file
// of the tool's own beside it (with a short name of its own, or none at all where the system has
// nameless files, so that nothing is left behind), flushed, and put in its place only by commit,
// so a failure leaves what was there unchanged; anything else (a device, a pipe) is written
// directly, and only at commit. A link at the name keeps leading where it led: what it leads to
// is the file replaced. Writes are buffered.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // without commit: the temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `name` in `folder`. Resolves where the file ends up and creates the temporary there now, so
  // that a file that cannot be written is known before anything else is done. With
  // `Links::refuse` the file is the tool's own at that very name: a link there is not followed
  // (`link`), and anything but a regular file is refused (`not_a_file`).
  Status open(const Folder& folder, const std::string& name, Links links = Links::follow);
  // A path the user typed, resolved as the system resolves it now; a bare device name on
  // Windows ("NUL", "CON") is that device, every other name is taken literally.
  Status open_typed(const char* path);

  // True when the file replaced is a regular file that existed at open; its identity then.
  bool replaces_a_file() const { return place_.replaces; }
  const FileId& replaced() const { return place_.replaced; }
  // The folder where the file ends up, once open, and its name there.
  const Folder& folder() const { return place_.folder; }
  const std::string& name() const { return place_.name; }
  // True when the file is a device or pipe, written directly.
  bool is_direct() const { return place_.direct; }
  // The name of its temporary beside it, while it has one (none where the system makes files
  // without a name): a file of the tool's own, which no walk may take for a source.
  const std::string& temporary() const;

  Status write(const char* data, std::size_t size);
  // Writes out what is buffered and puts it on stable storage, the file not yet at its name: the
  // room it needs is taken now, and commit needs none. Nothing for a device or pipe.
  Status write_out();
  // The file at the name now is the one of `id`, which the tool put there itself since open:
  // that is the one commit replaces.
  void replaces_now(const FileId& id) {
    place_.replaces = true;
    place_.replaced = id;
  }
  // Writes out what is buffered, puts the bytes on stable storage, and puts the file in its
  // place, unless what is there now is not what was there at open (`changed`). A pipe waiting
  // for its reader gives way to an interruption (`interrupted`).
  Status commit();

  struct State;  // the platform's own

 private:
  // Where the file goes, as open found it, the same on every platform.
  struct Place {
    Folder folder;
    std::string name;
    bool direct = false;
    bool replaces = false;
    FileId replaced;
    // How commit looks at the name again to tell what is there from what open found: as that
    // platform's open resolved it (POSIX follows every link there itself, so one there now is a
    // change; Windows may keep the name of a link whose target it could not place).
    Links looked = Links::refuse;
  };
  Place place_;
  std::string buffer_;  // written since the last write to the temporary, or all, when direct
  std::unique_ptr<State> state_;
};

// True when `path` names the very file or device that standard output writes to.
bool is_standard_output(const char* path);

// A reader's lock on the file at `path` (as the user typed it, a link followed to where it
// leads), kept while `holder` is open: runs and updates of that file (lock_name) are kept out,
// other readers are not. Fails with `busy` while a run or an update holds it. Nothing is held,
// and nothing fails, where `path` names no regular file.
Status lock_file_shared(const char* path, Folder& holder);

}  // namespace fs
