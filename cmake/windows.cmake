# What the Windows executable carries: its application manifest, embedded by windres.
enable_language(RC)
function(corvanex_windows_executable target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/corvanex.rc)
endfunction()
