# Rooms: one library per room, linked only to the rooms it may call (ARCHITECTURE.md draws the
# same arrows). A room's code sees the headers it lists as its own and the public headers of the
# rooms it links, each reached through a folder of links made for that library alone, never the
# source tree as a whole: an include against the arrows fails to build, between folders and
# between rooms that share one (driver/, table_tool/).
set(CORVANEX_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms)

# Links `source` (below the source tree) at `link`; where the platform makes no links (some
# Windows hosts), a copy, which a reconfigure refreshes.
function(corvanex_link source link)
  get_filename_component(folder ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${source} ${link} RESULT failed SYMBOLIC)
  if(failed)
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${link} COPYONLY)
  endif()
endfunction()

# corvanex_room(<target> [EXECUTABLE] SOURCES ... [HEADERS ...] [PUBLIC_HEADERS ...]
#               [CALLS <room targets>...] [EXPOSES <room targets>...] [LIBRARIES ...])
# HEADERS: the room's own headers, which only its code sees; PUBLIC_HEADERS: those its callers
# see too. CALLS: rooms this one may call; EXPOSES: rooms whose headers this room's public
# headers include, so that its callers see them too (fs, which every room may call).
function(corvanex_room target)
  cmake_parse_arguments(ROOM "EXECUTABLE" ""
                        "SOURCES;HEADERS;PUBLIC_HEADERS;CALLS;EXPOSES;LIBRARIES" ${ARGN})
  if(ROOM_EXECUTABLE)
    add_executable(${target} ${ROOM_SOURCES})
  else()
    add_library(${target} STATIC ${ROOM_SOURCES})
  endif()
  # Checked before the room's sources are compiled, and again whenever one changes.
  set(files ${ROOM_SOURCES} ${ROOM_HEADERS} ${ROOM_PUBLIC_HEADERS})
  set(stamp ${CORVANEX_ROOMS_DIR}/${target}.includes)
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE depends)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOM=${target} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            "-DFILES=${files}" -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
  # Made anew at each configure, so that a header no longer listed is no longer seen.
  file(REMOVE_RECURSE ${CORVANEX_ROOMS_DIR}/${target})
  set(own ${CORVANEX_ROOMS_DIR}/${target}/own)
  file(MAKE_DIRECTORY ${own})
  foreach(header ${ROOM_HEADERS} ${ROOM_PUBLIC_HEADERS})
    corvanex_link(${header} ${own}/${header})
  endforeach()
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
