# What `cmake --install` puts where, and the packages CPack makes from it: a .deb on Linux (the
# programs, their manual pages and bash completion, the README compressed, the copyright file
# and the Debian changelog), a .zip on Windows (the statically linked programs, the README and the licence with
# CR LF). The version is the project's; the programs, the manual pages and both packages carry it.
include(GNUInstallDirs)

# The one place the package's maintainer is named: the .deb's Maintainer: field, the changelog's
# entries, the copyright file's contact and the manual pages' REPORTING BUGS. Whoever publishes
# the packages sets it to their own address (-DCORVANEX_MAINTAINER="Name <address>").
set(CORVANEX_MAINTAINER "The corvanex developers <corvanex@example.org>" CACHE STRING
    "The packages' maintainer, as Debian's Maintainer: field names one: Name <address>")
# The .deb's revision of the project's version: cmake/debian/changelog.in's first entry is for
# ${PROJECT_VERSION}-${CORVANEX_DEBIAN_REVISION} (tests/package_test.sh checks it).
set(CORVANEX_DEBIAN_REVISION 1)

# The version `corvanex-table --version` prints.
target_compile_definitions(corvanex_table_tool PRIVATE CORVANEX_VERSION="${PROJECT_VERSION}")

if(WIN32)
  install(TARGETS corvanex corvanex-table RUNTIME DESTINATION .)
  # Text files as Windows' own tools show them: every line ends in CR LF.
  foreach(text README.md LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/${text} corvanex_text)
    string(REPLACE "\r\n" "\n" corvanex_text "${corvanex_text}")
    string(REPLACE "\n" "\r\n" corvanex_text "${corvanex_text}")
    file(WRITE ${PROJECT_BINARY_DIR}/crlf/${text} "${corvanex_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
    install(FILES ${PROJECT_BINARY_DIR}/crlf/${text} DESTINATION .)
  endforeach()
else()
  install(TARGETS corvanex corvanex-table RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripped (the packages, `cmake --install --strip`) as Debian strips: the compilers' notes
  # in .comment and .note go too.
  foreach(program corvanex corvanex-table)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endforeach()
  # The manual pages carry the version; Debian keeps manual pages compressed.
  foreach(page corvanex corvanex-table)
    configure_file(doc/${page}.1 ${PROJECT_BINARY_DIR}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.1.gz
                       COMMAND gzip -9nc ${page}.1 > ${page}.1.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/${page}.1
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    list(APPEND corvanex_manual_pages ${PROJECT_BINARY_DIR}/${page}.1.gz)
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${corvanex_manual_pages})
  install(FILES ${corvanex_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The bash completion, one script for both programs, under each name: bash-completion loads
  # a command's file when the command is first completed.
  foreach(program corvanex corvanex-table)
    install(FILES doc/bash-completion/corvanex
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
  endforeach()

  # Debian's copyright file (machine-readable, DEP-5) holds the licence, made from LICENSE so
  # that the two cannot part: the holder from its copyright line, the text that follows it.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE corvanex_license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT corvanex_license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT licence's text with one copyright line")
  endif()
  set(corvanex_copyright "${CMAKE_MATCH_1}")
  # Its text as a field's continuation lines: each indented by one space, an empty one as " .".
  string(REPLACE "\n\n" "\n.\n" corvanex_license_text "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " corvanex_license_text " ${corvanex_license_text}")
  configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  # The changelog, compressed as Debian keeps it; made here, since it changes with the
  # configuration alone.
  configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  # The time of its first entry: the packages' time where no commit gives one.
  file(STRINGS cmake/debian/changelog.in corvanex_signature REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  " "" corvanex_changelog_date "${corvanex_signature}")
  execute_process(COMMAND date -d "${corvanex_changelog_date}" +%s
                  OUTPUT_VARIABLE CORVANEX_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed OR NOT CORVANEX_CHANGELOG_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the changelog's first entry has no date: ${corvanex_signature}")
  endif()
  execute_process(COMMAND gzip -9nf changelog.Debian
                  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress debian/changelog.Debian")
  endif()
  # The README compressed, as Debian keeps every document over 4 kB.
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/README.md.gz
                     COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md > README.md.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/README.md
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  add_custom_target(readme_compressed ALL DEPENDS ${PROJECT_BINARY_DIR}/README.md.gz)
  install(FILES ${PROJECT_BINARY_DIR}/README.md.gz ${PROJECT_BINARY_DIR}/debian/copyright
                ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The tags lintian gives that do not hold for this package, each with its reason; in the .deb
  # only, not in what `cmake --install` puts below a prefix.
  install(FILES cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME corvanex
          COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME corvanex)
set(CPACK_PACKAGE_VENDOR "The corvanex developers")
set(CPACK_PACKAGE_CONTACT "${CORVANEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The programs go into both packages without their symbols and debug sections.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANEX_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CORVANEX_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the program's shared libraries
  # One package of what every install holds (Unspecified) and of the .deb's own (deb).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified deb)
  # Reproducible: every time in it the last commit's (cmake/debian/cpack_project.cmake.in), the
  # owners root (CPack's), the folders rwxr-xr-x whatever the umask
  # (cmake/debian/cpack_pre_build.cmake), every .gz without a name or a time (gzip -n).
  configure_file(cmake/debian/cpack_project.cmake.in ${PROJECT_BINARY_DIR}/debian/cpack_project.cmake
                 @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack_project.cmake)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/cpack_pre_build.cmake)
  # Lines of at most 80 characters, as Debian's tools show them; an empty one parts paragraphs.
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "corvanex walks a folder tree and copies every file whose name matches a"
    "wildcard mask into one folder as 1.jpg, 2.txt, ..., numbered in the order of"
    "the walk, and writes a table that maps each file's relative path to its new"
    "name. A tree gets the same numbers on every run, on Linux and on Windows."
    ""
    "corvanex-table goes the way back: it verifies the copies against their"
    "sources by the table, byte for byte, and restores a tree from the copies."
    "It also plans a run, printing the table a run would write and copying"
    "nothing, and updates an earlier gather, copying only what changed.")
endif()
include(CPack)
