// What a Folder is on every platform: its identity and its path for messages beside the
// platform's handle, what a move leaves behind (an empty folder, which fails as a closed one
// would), and the open that must stay inside it.
#include <optional>
#include <utility>

#include "fs/names.h"
#include "fs/platform.h"

namespace fs {

Folder::Folder() = default;

Folder::Folder(std::unique_ptr<Handle, Release> handle, const FileId& id, std::string display)
    : handle_(std::move(handle)), id_(id), display_(std::move(display)) {}

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept
    : handle_(std::move(other.handle_)),
      id_(std::exchange(other.id_, FileId{})),
      display_(std::exchange(other.display_, std::string())) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  handle_ = std::move(other.handle_);
  id_ = std::exchange(other.id_, FileId{});
  display_ = std::exchange(other.display_, std::string());
  return *this;
}

const FileId& Folder::id() const {
  return id_;
}

const std::string& Folder::display() const {
  return display_;
}

std::string Folder::display(const std::string& name) const {
  return host_join(display_, name);
}

Result<Folder> Folder::open_path_within(const std::string& path) const {
  std::optional<Result<Folder>> beneath = platform::open_beneath(*this, path);
  if (beneath) return std::move(*beneath);
  // The system could not tell: the folder reached is judged by its identity.
  Result<Folder> opened = open_path(path);
  if (opened.ok() && !opened->is_within(id_))
    return Status::failure(ErrorKind::link, "it is a link that leads out of " + display_);
  return opened;
}

}  // namespace fs
