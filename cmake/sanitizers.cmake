# Sanitizer builds: CORVANEX_SANITIZE holds the -fsanitize= list ("address,undefined", "thread")
# for every target of the project. Any failure a sanitizer finds ends the program with an error.
set(CORVANEX_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(CORVANEX_SANITIZE AND MSVC)
  # MSVC has AddressSanitizer alone, spelled its own way.
  if(NOT CORVANEX_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "MSVC builds take CORVANEX_SANITIZE=address only")
  endif()
  add_compile_options(/fsanitize=address)
elseif(CORVANEX_SANITIZE)
  add_compile_options(-fsanitize=${CORVANEX_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVANEX_SANITIZE})
endif()
