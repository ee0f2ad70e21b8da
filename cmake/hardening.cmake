# The optimised builds (Release, RelWithDebInfo, MinSizeRel) are hardened as Debian hardens its
# own packages (dpkg-buildflags): libc calls checked where their sizes are known, stack
# protection, position-independent executables, and relocations read-only and resolved at start.
# The sanitizer and fuzzer builds go without: they check more than this themselves, and
# _FORTIFY_SOURCE would hide libc calls from AddressSanitizer's own checks. Debug builds go
# without too: _FORTIFY_SOURCE needs the optimiser.
set(corvanex_hardened_configs Release,RelWithDebInfo,MinSizeRel)
if(CORVANEX_SANITIZE OR CORVANEX_FUZZ)
  # Nothing to add.
elseif(MSVC)
  # MSVC's own: buffer checks (on by default) and Control Flow Guard; the linker makes the
  # executable relocatable with a non-executable stack by default.
  add_compile_options($<$<CONFIG:${corvanex_hardened_configs}>:/GS>
                      $<$<CONFIG:${corvanex_hardened_configs}>:/guard:cf>)
  add_link_options($<$<CONFIG:${corvanex_hardened_configs}>:/guard:cf>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # A level given in CXXFLAGS (as Debian's own package builds give one) is kept, not redefined.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<CONFIG:${corvanex_hardened_configs}>:-D_FORTIFY_SOURCE=2>)
  endif()
  # At the link too: there mingw-w64's driver adds the library that holds the checks (libssp).
  add_compile_options($<$<CONFIG:${corvanex_hardened_configs}>:-fstack-protector-strong>)
  add_link_options($<$<CONFIG:${corvanex_hardened_configs}>:-fstack-protector-strong>)
  if(NOT WIN32 AND NOT APPLE)
    # ELF only; mingw-w64's linker makes the Windows executable relocatable (ASLR, high entropy)
    # and its data non-executable by default.
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_link_options($<$<CONFIG:${corvanex_hardened_configs}>:-Wl,-z,relro,-z,now>)
  endif()
endif()
