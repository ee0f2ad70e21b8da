# What the Windows executable carries: its application manifest and its version resource, both
# with the project's version, embedded by windres.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/corvanex.manifest.in
               ${PROJECT_BINARY_DIR}/windows/corvanex.manifest @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/corvanex.rc.in
               ${PROJECT_BINARY_DIR}/windows/corvanex.rc @ONLY)
function(corvanex_windows_executable target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/windows/corvanex.rc)
endfunction()
