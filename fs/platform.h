// What the shared sources of the file-system layer ask of each platform's: the standard streams
// at their lowest level. Not for use outside fs/.
#pragma once

#include <cstddef>

#include "fs/fs.h"

namespace fs::platform {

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

}  // namespace fs::platform
