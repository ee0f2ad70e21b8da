// The platform seam: what the shared sources of the file-system layer ask of each platform's
// sources (fs/posix/ with fs/linux/, or fs/win32/, picked by the build), beside the functions of
// the public headers that each platform gives whole. Not for use outside fs/.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fs/files.h"
#include "fs/folders.h"
#include "fs/status.h"

namespace fs::platform {

// ---- The standard streams at their lowest level

enum class Stream { out, err };

// The line end that text gets on this platform.
const char* line_end();
bool is_terminal(Stream stream);
// The columns of the stream's terminal window; 0 where it is none or does not say.
int terminal_columns(Stream stream);
// True where the stream's terminal takes ESC [ K as erasing to the end of the line.
bool terminal_erases_line(Stream stream);
// Writes all of `data` to the stream; on a stream that does not exist, nothing, successfully.
Status write(Stream stream, const char* data, std::size_t size);

// ---- Folders

// The folder reached from `folder` by `path`, resolved beneath it by the system in one step;
// nothing where the system cannot tell for this path (Folder::open_path_within then judges the
// folder reached by its identity).
std::optional<Result<Folder>> open_beneath(const Folder& folder, const std::string& path);

// ---- A file written whole: its temporary (or, written directly, its device or pipe)

// Fails as a closed file would unless `file` holds its temporary open.
Status check_open(const OutputFile::State& file);
// Writes all of `data` to the temporary, at its end.
Status write_all(OutputFile::State& file, const char* data, std::size_t size);
// Puts what was written to the temporary on stable storage.
Status flush(OutputFile::State& file);
// Gives the temporary the bits the file is to have and puts it on stable storage, before it
// takes the name.
Status seal(OutputFile::State& file);
// Gives the temporary the name `name` in `folder`, over what is there; whatever comes of it,
// nothing of the tool's own stays at the temporary's name.
Status take_name(OutputFile::State& file, const Folder& folder, const std::string& name);
// Closes what `file` holds, with what the close tells.
Status close(OutputFile::State& file);
// Opens the device or pipe `name` in `folder` (a pipe waits for its reader, giving way to an
// interruption) and writes all of `bytes` to it.
Status write_direct(OutputFile::State& file, const Folder& folder, const std::string& name,
                    const std::string& bytes);

}  // namespace fs::platform
