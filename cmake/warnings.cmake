# Every target builds with the usual warnings; they are errors where CORVANEX_WERROR is on (the
# presets that developers and CI use), so that a user's newer compiler cannot break the build.
function(corvanex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CORVANEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
