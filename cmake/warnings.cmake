# Every target builds with the usual warnings; they are errors where CORVANEX_WERROR is on (the
# presets that developers and CI use), so that a user's newer compiler cannot break the build.
# The set is chosen by compiler: GCC and Clang take the GNU spelling, MSVC its own.
function(corvanex_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
    if(CORVANEX_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wsign-conversion -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wcast-align -Wnull-dereference
                                           -Wdouble-promotion -Wformat=2)
  # Those that only GCC has.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
  endif()
  if(CORVANEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
