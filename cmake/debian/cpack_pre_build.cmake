# Run by cpack between the install into its staging folder and the archive
# (CPACK_PRE_BUILD_SCRIPTS): every folder there rwxr-xr-x, whatever the umask cpack ran under,
# so that the .deb does not depend on it.
file(GLOB_RECURSE corvanex_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(corvanex_path IN LISTS corvanex_staged)
  if(IS_DIRECTORY "${corvanex_path}" AND NOT IS_SYMLINK "${corvanex_path}")
    file(CHMOD "${corvanex_path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
