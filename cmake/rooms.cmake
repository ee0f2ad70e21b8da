# Rooms: one library per folder, linked only to the rooms it may call (ARCHITECTURE.md draws the
# same arrows). A room's code sees its own folder and the public headers of the rooms it links,
# each reached through a folder of links made for that library alone, never the source tree as
# a whole: an include against the arrows fails to build.
set(CORVANEX_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms)

# Links `source` (below the source tree) at `link`; where the platform makes no links (some
# Windows hosts), a copy, which a reconfigure refreshes.
function(corvanex_link source link)
  get_filename_component(folder ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${source} ${link} RESULT failed SYMBOLIC)
  if(failed)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${source})
      file(COPY ${PROJECT_SOURCE_DIR}/${source}/ DESTINATION ${link})
    else()
      configure_file(${PROJECT_SOURCE_DIR}/${source} ${link} COPYONLY)
    endif()
  endif()
endfunction()

# corvanex_room(<target> FOLDER <folder> [EXECUTABLE] SOURCES ... [PUBLIC_HEADERS ...]
#               [CALLS <room targets>...] [EXPOSES <room targets>...] [LIBRARIES ...])
# CALLS: rooms this one may call; EXPOSES: rooms whose headers this room's public headers
# include, so that its callers see them too (fs, which every room may call).
function(corvanex_room target)
  cmake_parse_arguments(ROOM "EXECUTABLE" "FOLDER" "SOURCES;PUBLIC_HEADERS;CALLS;EXPOSES;LIBRARIES"
                        ${ARGN})
  if(ROOM_EXECUTABLE)
    add_executable(${target} ${ROOM_SOURCES})
  else()
    add_library(${target} STATIC ${ROOM_SOURCES})
  endif()
  set(own ${CORVANEX_ROOMS_DIR}/${target}/own)
  corvanex_link(${ROOM_FOLDER} ${own}/${ROOM_FOLDER})
  target_include_directories(${target} PRIVATE ${own})
  if(ROOM_PUBLIC_HEADERS)
    set(public ${CORVANEX_ROOMS_DIR}/${target}/public)
    foreach(header ${ROOM_PUBLIC_HEADERS})
      corvanex_link(${header} ${public}/${header})
    endforeach()
    target_include_directories(${target} INTERFACE ${public})
  endif()
  target_link_libraries(${target} PUBLIC ${ROOM_EXPOSES} PRIVATE ${ROOM_CALLS} ${ROOM_LIBRARIES})
  corvanex_warnings(${target})
endfunction()
