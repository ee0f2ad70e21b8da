// Outcomes: every operation of the file-system layer that can fail returns a Status (a kind to
// branch on, the system's reason for messages), and what makes or finds something a Result.
#pragma once

#include <optional>
#include <string>
#include <utility>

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
  // The value, or `fallback` where it failed (for a caller to whom a failure is as good as it).
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace fs
