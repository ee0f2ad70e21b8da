// File-system services, the only code that knows which platform it runs on; this header gathers
// those of each concern for the callers: status.h (outcomes), names.h (paths, matching, order),
// identity.h, listing.h, folders.h, copy_file.h, files.h (read and written whole), machine.h and
// process.h (arguments, standard streams, interruptions). The build picks the sources of one
// platform (fs/posix/ with fs/linux/, or fs/win32/); both give the effects described there.
// Folders are held open: a path the user typed is turned into an open Folder once, and from then
// on every file and folder is reached from an open Folder by one name at a time. Text is UTF-8
// on every platform (names as the system holds them on POSIX); text the system reported is
// never converted otherwise. Nothing here prints or exits.
#pragma once

#include "fs/copy_file.h"
#include "fs/files.h"
#include "fs/folders.h"
#include "fs/identity.h"
#include "fs/listing.h"
#include "fs/machine.h"
#include "fs/names.h"
#include "fs/process.h"
#include "fs/status.h"
