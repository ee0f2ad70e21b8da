// A file written whole, the same steps on every platform over the primitives of fs/platform.h:
// writes gathered into blocks, and the commit's sequence (the rest written, the temporary
// sealed on stable storage, what is at the name checked by its identity against what open
// found there, then the rename into place).
#include "fs/platform.h"

namespace fs {

namespace {

constexpr std::size_t buffer_limit = 1 << 16;

}  // namespace

Status OutputFile::write(const char* data, std::size_t size) {
  if (place_.direct) {
    // Held until commit: a pipe is opened only then.
    buffer_.append(data, size);
    return {};
  }
  Status status = platform::check_open(*state_);
  if (!status.ok()) return status;
  if (buffer_.size() + size > buffer_limit) {
    status = platform::write_all(*state_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!status.ok()) return status;
    if (size > buffer_limit) return platform::write_all(*state_, data, size);
  }
  buffer_.append(data, size);
  return {};
}

Status OutputFile::write_out() {
  if (place_.direct) return {};
  Status status = platform::check_open(*state_);
  if (!status.ok()) return status;
  status = platform::write_all(*state_, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (status.ok()) status = platform::flush(*state_);
  return status;
}

Status OutputFile::commit() {
  if (place_.direct) {
    Status status = platform::write_direct(*state_, place_.folder, place_.name, buffer_);
    buffer_.clear();
    return status;
  }
  Status status = platform::check_open(*state_);
  if (!status.ok()) return status;
  status = platform::write_all(*state_, buffer_.data(), buffer_.size());
  buffer_.clear();
  // On disk before it takes the name, so that a crash cannot leave an empty file there.
  if (status.ok()) status = platform::seal(*state_);
  if (status.ok()) {
    // What is replaced is what was looked at when the file was opened.
    const Result<Folder::Found> there = place_.folder.look_up(place_.name, place_.looked);
    const bool exists = there.ok() && there->type != FileType::missing;
    if (!there.ok())
      status = there.status();
    else if (exists != place_.replaces || (exists && there->id != place_.replaced))
      status = Status::failure(ErrorKind::changed, "it was changed by another program meanwhile");
  }
  if (status.ok()) status = platform::take_name(*state_, place_.folder, place_.name);
  const Status closed = platform::close(*state_);
  return status.ok() ? closed : status;
}

}  // namespace fs
