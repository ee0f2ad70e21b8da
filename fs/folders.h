// Open folders: a typed path becomes a Folder once, and everything below it is reached from it
// one name at a time; every check is made on the identity of what an operation enters or
// replaces, and the operation goes through the handle that was checked.
#pragma once

#include <memory>
#include <string>

#include "fs/identity.h"
#include "fs/listing.h"
#include "fs/status.h"

namespace fs {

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
  // The platform's own: closes what a Handle holds.
  struct Release {
    void operator()(Handle* handle) const;
  };
  Folder();  // empty, as one moved from
  // For the platform's code: the held folder, its identity and its path for messages.
  Folder(std::unique_ptr<Handle, Release> handle, const FileId& id, std::string display);
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;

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
  // (one per folder handle); fails with `busy` while another process holds it, alone or shared
  // (see lock_file_shared). Held by the folder's identity and the name, whatever their
  // spelling, and by the file at the name: in every namespace of the machine's processes that
  // see this file system. Every file this process later commits at the name is held too.
  // Dropped as lock_for_run's is.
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
  std::unique_ptr<Handle, Release> handle_;
  FileId id_;
  std::string display_;
};

}  // namespace fs
