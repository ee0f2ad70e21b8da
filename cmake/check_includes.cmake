# cmake -DROOM=<target> -DSOURCE_DIR=<dir> -DFILES=<a;b;...> -DSTAMP=<file> -P check_includes.cmake
# A quoted include is looked up beside the including file before the room's folders: one that
# names no folder, or climbs out of one, would reach a header that the room does not list.
# Above the platform split (every file but those of fs/posix, fs/linux and fs/win32) nothing
# asks which platform it is built for, and nothing includes a platform's own header: what a
# platform gives the shared sources of fs/ is declared in fs/platform.h.
foreach(file ${FILES})
  file(STRINGS ${SOURCE_DIR}/${file} found
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]*|[^\"]*\\.\\.[^\"]*)\"")
  if(found)
    message(FATAL_ERROR "${file} (room ${ROOM}): ${found}: an include names the header's folder "
                        "from the top, as in \"fs/fs.h\"")
  endif()
  if(NOT file MATCHES "^fs/(posix|linux|win32)/")
    file(STRINGS ${SOURCE_DIR}/${file} found
         REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t].*(_WIN32|__linux__|__unix__|__APPLE__)")
    if(found)
      message(FATAL_ERROR "${file} (room ${ROOM}): ${found}: only fs/posix, fs/linux and "
                          "fs/win32 know the platform; ask fs/ instead")
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} found
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"fs/(posix|linux|win32)/")
    if(found)
      message(FATAL_ERROR "${file} (room ${ROOM}): ${found}: a platform's own header above the "
                          "platform split; declare what the shared code needs in fs/platform.h")
    endif()
  endif()
endforeach()
file(TOUCH ${STAMP})
