# What `cmake --install` puts where, and the packages CPack makes from it: a .deb on Linux (the
# program, its manual page, the README and the licence), a .zip on Windows (the statically
# linked program, the README and the licence). The version is the project's.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS corvanex corvanex-table RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(TARGETS corvanex corvanex-table RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME corvanex)
set(CPACK_PACKAGE_VENDOR "The corvanex developers")
set(CPACK_PACKAGE_CONTACT "The corvanex developers <corvanex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the program's shared libraries
  set(CPACK_PACKAGE_DESCRIPTION
      "corvanex walks a folder tree, copies every file whose name matches a wildcard mask into one folder as 1.jpg, 2.txt, ..., and writes a table that maps each relative path to its new name.")
endif()
include(CPack)
