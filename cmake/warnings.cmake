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
                                           -Wsign-conversion)
  if(CORVANEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
