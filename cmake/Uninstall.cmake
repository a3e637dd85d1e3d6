# Removes what `make install` installed: the files and links that the
# install's manifest lists, then its own directories (the bundle's, the
# documentation's) once they are empty. Directories that other programs share (bin, share/applications,
# the icon theme) stay. The list holds the paths without DESTDIR: an install
# into DESTDIR is removed with the same DESTDIR set.
#   [DESTDIR=...] cmake -DMANIFEST=build/installed-files.txt -P cmake/Uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (make install writes it)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(bundle_roots "")
foreach(listed IN LISTS installed)
  set(path "$ENV{DESTDIR}${listed}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  if(path MATCHES "^(.*/lib/vexilo|.*/share/doc/vexilo)/")
    list(APPEND bundle_roots "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES bundle_roots)
foreach(root IN LISTS bundle_roots)
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  # Deepest first, so that a directory is empty by the time it is tried.
  list(SORT entries ORDER DESCENDING)
  foreach(entry IN LISTS entries ITEMS "${root}")
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(GLOB left "${entry}/*" "${entry}/.*")
      if(left STREQUAL "")
        file(REMOVE_RECURSE "${entry}")
      endif()
    endif()
  endforeach()
endforeach()
