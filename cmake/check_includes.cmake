# cmake -DROOM=<target> -DSOURCE_DIR=<dir> -DFILES=<a;b;...> -DSTAMP=<file> -P check_includes.cmake
# A quoted include is looked up beside the including file before the room's folders: one that
# names no folder, or climbs out of one, would reach a header that the room does not list.
foreach(file ${FILES})
  file(STRINGS ${SOURCE_DIR}/${file} found
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]*|[^\"]*\\.\\.[^\"]*)\"")
  if(found)
    message(FATAL_ERROR "${file} (room ${ROOM}): ${found}: an include names the header's folder "
                        "from the top, as in \"fs/fs.h\"")
  endif()
endforeach()
file(TOUCH ${STAMP})
