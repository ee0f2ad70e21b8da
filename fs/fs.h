// File-system services: the only code that knows which platform it runs on. The build picks the
// sources of one platform (fs/posix/ with fs/linux/, or fs/win32/); both give the effects
// described here.
// Folders are held open: a path the user typed is turned into an open Folder once, and from then
// on every file and folder is reached from an open Folder by one name at a time. Every check is
// made on the identity of the very object that an operation will enter or replace, after the
// system has resolved what it resolves (links, short names, trimmed names, devices), and the
// operation then goes through the handle that was checked, never by the path again.
// Text is UTF-8 on every platform (names as the system holds them on POSIX); text the system
// reported is never converted otherwise. Every operation that can fail returns a Status: the
// kind of failure, for callers to branch on, and the system's reason, for messages. Nothing
// here prints or exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs {

enum class ErrorKind {
  none,
  not_found,     // the file or folder, or a folder on its path, is missing
  too_long,      // the system refused the path for its length
  no_space,      // the disk or the user's quota is full
  not_a_folder,  // a folder was needed (or a component of the path is a file)
  not_a_file,    // a regular file was needed (a pipe, device, socket, folder...)
  exists,        // the name is taken
  denied,        // no permission, or a read-only file system
  busy,          // held by another run or process
  changed,       // the file or folder changed while it was used
  link,          // a link or junction where none may be followed
  no_resources,  // no descriptor, handle or memory to be had
  interrupted,   // an interruption ended a wait
  reader_gone,   // written to a pipe whose reader has closed it
  other,
};

// The end of a copy that a failure is of: its source could not be opened or read, or the copy
// not made or written; `neither` for what is no copy, an interruption, or where none can tell.
enum class CopySide : unsigned char { neither, source, copy };

// Outcome of an operation: ok, or the kind of failure and the system's reason for it.
struct [[nodiscard]] Status {
  ErrorKind kind = ErrorKind::none;
  std::string reason;
  CopySide side = CopySide::neither;  // for copy_file's failures

  bool ok() const { return kind == ErrorKind::none; }
  static Status failure(ErrorKind kind, std::string reason) {
    return Status{kind, std::move(reason)};
  }
};
// `status`, a failure told as one of that end of a copy where it is not told of one already.
inline Status of_side(Status status, CopySide side) {
  if (!status.ok() && status.side == CopySide::neither && status.kind != ErrorKind::interrupted)
    status.side = side;
  return status;
}

// What an operation that makes or finds something returns: the value, or the Status of its
// failure, never both and never neither; a failure's value cannot be reached.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // A failure: `failure` is never ok (an ok one is taken as `other`, so no value is promised).
  Result(Status failure) : status_(std::move(failure)) {  // NOLINT(google-explicit-constructor)
    if (status_.ok()) status_.kind = ErrorKind::other;
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // The value; only where ok().
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// ---- Paths

// The separator that host paths use: "/" on POSIX, "\\" on Windows.
char host_separator();
// A path the user typed, or one of the tool's own relative paths, in the host's form: each "\\"
// becomes "/" on POSIX, each "/" becomes "\\" on Windows.
std::string host_path(const char* text);
// `folder`, the host's separator and `name`; just `name` when `folder` is empty.
std::string host_join(const std::string& folder, const std::string& name);

// True when the mask holds a folder part on this platform ("\\", "/"; on Windows also ":").
bool mask_has_folder_part(const char* mask);
// True when a relative path's text names a drive on this platform ("C:..." on Windows; never on
// POSIX, where a colon is a character like any other).
bool names_a_drive(const std::string& path);
// True when `name` can be one name (a single component) on this platform: not empty, no
// separator, none of the characters the platform forbids in names, valid UTF-8 where the system
// holds names as UTF-16, not longer than it allows.
bool name_is_valid(const std::string& name);
// True for "." and "..": names of a folder itself and of the one above, never of an entry. Of
// `length` units at `name`, narrow or wide, for the listings' own names.
template <typename Char>
constexpr bool is_dot_name(const Char* name, std::size_t length) {
  return (length == 1 || length == 2) && name[0] == Char('.') && name[length - 1] == Char('.');
}
inline bool is_dot_name(const std::string& name) {
  return is_dot_name(name.data(), name.size());
}

// ---- Names: matching and order

// Matches a bare name against a wildcard mask: "*" any run of characters, "?" one character,
// letters regardless of case (folded as name_before folds them), every other character
// literal; a final ".*" also matches a name without a dot. The same rule on every platform.
bool wildcard_match(const char* mask, const char* name);

// True when `name` sorts before `other` in the order listings come in, which is the order of
// NTFS: names of UTF-8 compared as UTF-16 code units, each folded to upper case with the
// Windows upcase table (fs/unicode), and where that makes them equal, by their own code units;
// names that are not UTF-8 (possible on Linux only) after all others, by their bytes with ASCII
// letters folded, then by bytes. A strict total order on names.
bool name_before(const std::string& name, const std::string& other);

// The key name_before orders `name` by before its own code units break ties: one for every
// name that differs from it in case alone, as NTFS folds names (and exFAT, with its own table).
std::string folded_name(const std::string& name);

// ---- Identities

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

// ---- Listings

// One folder's entries, "." and ".." left out, in the order of name_before, held compactly: the
// names in one block of text, each entry an offset into it.
class Listing {
 public:
  struct Entry {
    std::uint32_t name_at = 0;  // where its name (NUL-terminated) starts in the block
    std::uint32_t name_size = 0;
    bool folder = false;  // a folder, links followed
    bool has_id = false;  // a folder's identity could be had (links followed)
    FileId id;
    std::uint64_t size = 0;  // for a folder, the bytes its own listing takes where told; else 0
  };

  Status status;  // ok, or why the folder could not be listed (then nothing else is there)
  std::vector<Entry> entries;

  const char* name(const Entry& entry) const { return names_.data() + entry.name_at; }
  // For the platforms' listings: adds an entry named `name` (its offsets filled in here).
  void add(const std::string& name, Entry entry);
  // Puts the entries in the order of name_before, each name's key made once.
  void sort();
  // For the platforms' listings, once every entry is added: sorted where the listing succeeded,
  // emptied where it failed.
  void finish();
  std::size_t bytes() const { return names_.capacity() + entries.capacity() * sizeof(Entry); }

 private:
  std::string names_;
};

// ---- Folders

// Requests creation of one folder at the path the user typed (its parent must exist); fails with
// `exists` when there is already something of that name.
Status create_directory(const char* path);
// Removes the empty folder at the path the user typed.
Status remove_directory(const char* path);

// How an open follows a link (or a junction) found at the name it opens.
enum class Links {
  follow,  // to what it leads to, as the walk enters a link to a folder
  refuse,  // fails with `link`: what is reached this way from a folder stays below it
};

// An open folder: it stays the folder it was when opened, whatever later happens to the names
// on its path, and everything below it is reached from it by name (so any depth works).
class Folder {
 public:
  struct Handle;
  Folder();                                         // empty, as one moved from
  explicit Folder(std::unique_ptr<Handle> handle);  // for the platform's code
  ~Folder();
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;

  // Opens the folder at the path the user typed, resolved as the system resolves it now,
  // against the working directory ("." is the working directory itself).
  static Result<Folder> open(const char* path);

  // Opens the folder `name` in this one.
  Result<Folder> open_folder(const std::string& name, Links links) const;
  // Opens the folder `name` in this one, creating it where it is missing; a link there is
  // refused. `created` tells whether it was made now.
  Result<Folder> open_or_create_folder(const std::string& name, bool& created) const;
  // Opens the folder reached from this one by `path` (names joined by the host's separator),
  // links followed, as `open` resolves a typed path but from this folder.
  Result<Folder> open_path(const std::string& path) const;
  // As open_path, but the folder reached must lie inside this one (`link` where a link led
  // out). On Linux the system resolves the path beneath this folder in one step (openat2 with
  // RESOLVE_BENEATH) where it can; elsewhere, and where it will not (an absolute link, a filter
  // that forbids the call), the folder reached is judged by its identity, as is_within judges.
  Result<Folder> open_path_within(const std::string& path) const;
  // Opens the folder reached from this one by `path` (names joined by "/", none "." or ".."),
  // in one call where the system has one: on Linux openat2 beneath this folder with no link
  // followed (mount points are crossed); on Windows one open relative to this folder's handle.
  // Fails where it cannot (no such call, a link on the way, a path too long for one call), and
  // the caller then goes one name at a time. What was opened is the caller's to check.
  Result<Folder> open_below(const std::string& path) const;

  // The forms that fill an out-parameter, for the callers still written for them: each is its
  // Result form, its value moved into the parameter (left as it was on a failure; look_up and
  // stamp leave what a missing name gives).
  static Status open(const char* path, Folder& folder) { return moved(open(path), folder); }
  Status open_folder(const std::string& name, Links links, Folder& child) const {
    return moved(open_folder(name, links), child);
  }
  Status open_or_create_folder(const std::string& name, Folder& child, bool& created) const {
    return moved(open_or_create_folder(name, created), child);
  }
  Status open_path(const std::string& path, Folder& folder) const {
    return moved(open_path(path), folder);
  }
  Status open_path_within(const std::string& path, Folder& folder) const {
    return moved(open_path_within(path), folder);
  }
  Status open_below(const std::string& path, Folder& folder) const {
    return moved(open_below(path), folder);
  }

  // Lists this folder through its own handle: every folder, and the files whose names match
  // `mask` (the others are passed over as they are read, so a huge folder costs only what it
  // holds that matters), in the order of name_before.
  Listing list(const char* mask) const;
  // Fails unless this folder can be listed.
  Status check_listable() const;

  // What `name` in this folder stands for, with its identity where it exists (`follow`:
  // links followed; `refuse`: a link is `FileType::other`).
  struct Found {
    FileType type = FileType::missing;
    FileId id;
  };
  Result<Found> look_up(const std::string& name, Links links) const;

  // The stamp of `name` in this folder, as `look_up` follows links (missing: not there).
  Result<FileStamp> stamp(const std::string& name, Links links) const;
  Status look_up(const std::string& name, Links links, FileType& type, FileId& id) const {
    Result<Found> found = look_up(name, links);
    type = found.ok() ? found->type : FileType::missing;
    if (found.ok()) id = found->id;
    return found.ok() ? Status{} : found.status();
  }
  Status stamp(const std::string& name, Links links, FileStamp& stamp) const {
    stamp = FileStamp{};
    return moved(this->stamp(name, links), stamp);
  }

  // Makes this folder the working directory.
  Status enter() const;
  // Its identity.
  const FileId& id() const;
  // Its path for messages, absolute, in the host's form.
  const std::string& display() const;
  // The path of `name` in this folder, for messages.
  std::string display(const std::string& name) const;

  // Fails unless files can be created here (busy, read-only, no permission...).
  Status check_writable() const;
  // Takes the lock that keeps a second run out of this folder; fails with `busy` while another
  // process holds it. The system drops it when the folder is closed or the process ends.
  Status lock_for_run();
  // Takes the lock that keeps a second update, or a run, of the file `name` in this folder out
  // (one per folder handle); fails with `busy` while another process holds it. Held by the
  // folder's identity and the name, whatever their spelling; dropped as lock_for_run's is.
  Status lock_name(const std::string& name) const;
  // Removes the file (or link) `name` in this folder; an empty folder with `folder`.
  Status remove(const std::string& name, bool folder = false) const;
  // Renames `from` to `to` in this folder, replacing what `to` names (a link itself, never what
  // it leads to).
  Status rename(const std::string& from, const std::string& to) const;
  // As rename, but never replaces: fails with `exists` where `to` names anything.
  Status rename_new(const std::string& from, const std::string& to) const;
  // True when this folder lies inside the folder `outer`, or is that folder, however either
  // is reached.
  bool is_within(const FileId& outer) const;
  // Puts on stable storage what was written on this folder's file system (the copies made into
  // it), in one request where the system has one.
  Status flush_file_system() const;

  // The platform's own. A folder moved from holds none: it is empty, and everything it is asked
  // fails or tells nothing, as a closed one's would.
  const Handle& handle() const {
    if (handle_ == nullptr) return closed();
    return *handle_;
  }

 private:
  static const Handle& closed();
  template <typename T>
  static Status moved(Result<T> result, T& into) {
    if (!result.ok()) return result.status();
    into = std::move(*result);
    return {};
  }
  std::unique_ptr<Handle> handle_;
};

// ---- Files

// What a copy tells its caller, on the copying thread: the source's size before its bytes are
// copied (so that the caller can add workers for a large one) and its identity.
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

// Starts reading the bytes of the regular file `name` in `folder` into the system's cache,
// without waiting for them, so that a copy made soon after finds them there. Does nothing where
// the platform has no such request.
void prefetch(const Folder& folder, const std::string& name);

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
  };
  Place place_;
  std::unique_ptr<State> state_;
};

// True when `path` names the very file or device that standard output writes to.
bool is_standard_output(const char* path);

// ---- The machine

// The processors this process may run on (its affinity and its share of a CPU quota).
unsigned usable_processors();
// False where one more thread would leave the heap less than half of a limited address space
// (ulimit -v): the caller goes on with the threads it has.
bool room_for_a_thread();
// How many descriptors (or handles) the process may hold open at once, raised to what the system
// allows first (its own count of those already open is the caller's).
std::size_t descriptor_limit();
// Descriptors the process holds open now.
std::size_t descriptors_open();
// Makes room in the process's table of descriptors for `count` at once, now, before threads
// share it: grown while threads run, the table makes every one of them wait (POSIX; Windows has
// no such table).
void make_room_for_descriptors(std::size_t count);
// What the volume that `folder` is on is: reads in flight suited to it, and whether it is
// reached over a network (where every request costs a round trip).
struct VolumeTraits {
  unsigned reads_in_flight = 32;  // 1 on a disk whose heads seek
  bool remote = false;
};
VolumeTraits volume_traits(const Folder& folder);

// ---- The process and its standard streams

// Before anything else is opened: a standard stream that is closed is opened on the null
// device, so that no file the tool opens can take its place; broken pipes are errors that
// writes return, not a signal that ends the process. (On Windows a missing standard handle
// only means that its text goes nowhere.) Where the address space is limited, the threads to
// come are sized to fit it.
void prepare_standard_streams();
// The program's arguments as UTF-8 (on Windows taken from the wide command line); false, with
// the argument that is not valid text, where one cannot be.
bool arguments_as_text(int argc, char** argv, std::vector<std::string>& arguments,
                       std::size_t& invalid);

// Text for standard output. It is buffered, in whole blocks of 64 KiB where stdout is a file
// or pipe (one write per line would cost a system call each), by line on a terminal; each
// "\n" reaches it as the platform's line end.
void write_stdout(const std::string& text);
// Bytes for standard output exactly as they are, in order with the text.
void write_stdout_bytes(const char* data, std::size_t size);
// Writes out what is buffered. The first failure of a write to stdout is kept: from then on
// nothing more is written there, and this returns it.
Status flush_stdout();
// True once a write to standard output has failed, without writing out what is buffered.
bool stdout_failed();
// True when standard output is a terminal or console.
bool stdout_is_terminal();
// True when standard error is a terminal or console.
bool stderr_is_terminal();
// The columns of the terminal or console that standard error shows on, asked anew each time
// (the window may have been resized); 0 where it is none or does not say.
int stderr_columns();
// True where standard error's terminal erases a line by its own sequence (ESC [ K): a terminal
// whose TERM names one other than "dumb". A Windows console is padded with spaces instead.
bool stderr_erases_line();
// A message for standard error, written at once, after stdout has been flushed (so that a log
// that takes both streams reads in order).
void write_stderr(const std::string& text);
// Text for standard error as it is, without flushing stdout (a status line redrawn in place).
void write_stderr_raw(const std::string& text);

// From this call on, the first interruption (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C,
// Ctrl-Break or closing the console) only sets the flag that `interrupted` reads; a second one
// ends the process at once, after removing what the tool had under way of its own (see
// `Unfinished`).
void watch_interruptions();
bool interrupted();
// The exit status for the interruption that came: 128 + its signal's number on POSIX (130 for
// Ctrl-C); 130 on Windows.
int interruption_exit_status();
// Keeps interruptions away from the calling thread (a worker), so that they are taken on the
// main thread.
void keep_interruptions_away();

// A file the tool is writing and has not finished (a copy under way): while one of these holds
// it, a second interruption removes it before the process ends.
class Unfinished {
 public:
  Unfinished(const Folder& folder, const std::string& name);
  ~Unfinished();
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace fs
