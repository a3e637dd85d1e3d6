# What `cmake --install` puts under the prefix:
#   lib/vexilo/Vexilo.app/...                  the bundle, its layout unchanged
#   bin/vexilo                                 a relative link to the bundle's program
#   bin/vexilo-release                         the release tool
#   share/applications/ID.desktop              the applications-menu entry
#   share/dbus-1/services/ID.service           starts the program for a launcher's action
#   share/metainfo/ID.metainfo.xml             AppStream data for software centres
#   share/icons/hicolor/*/apps/ID.{png,svg}    the application icon
#   share/man/man1/vexilo{,-release}.1.gz      the manual pages
# ID is the bundle identifier, which also names the login item's entry.
include(GNUInstallDirs)

set(VEXILO_INSTALL_BUNDLE_DIR "lib/vexilo/Vexilo.app")

# Desktop files are named after the application; an identifier that cannot
# be a file name falls back to the program's name.
if(VEXILO_BUNDLE_ID MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$" AND NOT VEXILO_BUNDLE_ID MATCHES "^\\.\\.?$")
  set(VEXILO_APP_ID "${VEXILO_BUNDLE_ID}")
else()
  set(VEXILO_APP_ID "vexilo")
endif()

set(install_work "${CMAKE_BINARY_DIR}/install-files")

# The bundle. Only what the program loads goes in: the main executable, its
# two modules and Info.plist.
install(TARGETS Vexilo RUNTIME DESTINATION "${VEXILO_INSTALL_BUNDLE_DIR}/Contents/MacOS")
foreach(module vexilo-desktop vexilo-update)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION "${VEXILO_INSTALL_BUNDLE_DIR}/Contents/PlugIns")
  endif()
endforeach()
install(FILES "${VEXILO_BUNDLE_DIR}/Contents/Info.plist"
        DESTINATION "${VEXILO_INSTALL_BUNDLE_DIR}/Contents")

# Relative, so that the tree works under any DESTDIR and the program still
# finds its bundle: the kernel resolves the link before the program reads
# /proc/self/exe, which is also the path the login item records.
file(RELATIVE_PATH program_from_bin "/${CMAKE_INSTALL_BINDIR}"
     "/${VEXILO_INSTALL_BUNDLE_DIR}/Contents/MacOS/Vexilo")
file(MAKE_DIRECTORY "${install_work}/bin")
file(CREATE_LINK "${program_from_bin}" "${install_work}/bin/vexilo" SYMBOLIC)
install(FILES "${install_work}/bin/vexilo" DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET vexilo-release)
  install(TARGETS vexilo-release RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The desktop entry names the installed program by its absolute path, which
# is known only when installing (cmake --install --prefix, CPack): the
# placeholders for it survive configuration and are filled in then.
set(VEXILO_DESKTOP_EXEC "@VEXILO_DESKTOP_EXEC@")
set(VEXILO_DESKTOP_TRY_EXEC "@VEXILO_DESKTOP_TRY_EXEC@")
# Launchers send a desktop action to the running program over D-Bus
# (org.freedesktop.Application, under the entry's name), and the bus starts
# the program for them when it does not run. That needs the entry's name to
# be a bus name; otherwise the entry has no actions ("#" comments them out).
# A launcher that does not speak D-Bus runs an action's Exec: the program,
# which opens the running one's menu.
if(VEXILO_APP_ID MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$")
  set(VEXILO_DESKTOP_DBUS "")
  set(VEXILO_DBUS_SERVICE_FILE_NAME "${VEXILO_APP_ID}.service")
  set(VEXILO_DBUS_EXEC "@VEXILO_DBUS_EXEC@")
  configure_file("${CMAKE_SOURCE_DIR}/data/vexilo.service.in"
                 "${install_work}/dbus-service.in" @ONLY)
else()
  set(VEXILO_DESKTOP_DBUS "#")
  set(VEXILO_DBUS_SERVICE_FILE_NAME "")
endif()
configure_file("${CMAKE_SOURCE_DIR}/data/vexilo.desktop.in"
               "${install_work}/desktop-entry.in" @ONLY)
install(CODE "
  set(VEXILO_DESKTOP_TEMPLATE \"${install_work}/desktop-entry.in\")
  set(VEXILO_DESKTOP_WORK_DIR \"${install_work}/desktop-entries\")
  set(VEXILO_DESKTOP_FILE_NAME \"${VEXILO_APP_ID}.desktop\")
  set(VEXILO_DESKTOP_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vexilo\")
  set(VEXILO_DESKTOP_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/applications\")
  set(VEXILO_DBUS_SERVICE_TEMPLATE \"${install_work}/dbus-service.in\")
  set(VEXILO_DBUS_SERVICE_FILE_NAME \"${VEXILO_DBUS_SERVICE_FILE_NAME}\")
  set(VEXILO_DBUS_SERVICE_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/dbus-1/services\")
")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake")

configure_file("${CMAKE_SOURCE_DIR}/data/vexilo.metainfo.xml.in"
               "${install_work}/${VEXILO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${install_work}/${VEXILO_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES "${CMAKE_SOURCE_DIR}/data/icons/vexilo-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${VEXILO_APP_ID}.png")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/data/icons/vexilo.svg"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps"
        RENAME "${VEXILO_APP_ID}.svg")

# Manual pages, compressed without a time stamp so that packages built from
# the same sources are the same.
find_program(VEXILO_GZIP gzip REQUIRED)
set(VEXILO_BUNDLE_ID_MAN "${VEXILO_BUNDLE_ID}")
set(VEXILO_UPDATE_ORIGIN_MAN "${VEXILO_UPDATE_ORIGIN}")
foreach(name VEXILO_BUNDLE_ID_MAN VEXILO_UPDATE_ORIGIN_MAN)
  # roff reads a backslash as an escape and a leading dot or quote as a request.
  string(REPLACE "\\" "\\e" ${name} "${${name}}")
  string(REPLACE "-" "\\-" ${name} "${${name}}")
  if(${name} STREQUAL "")
    set(${name} "(none)")
  endif()
endforeach()
set(manual_pages "")
foreach(page vexilo vexilo-release)
  configure_file("${CMAKE_SOURCE_DIR}/data/man/${page}.1.in" "${install_work}/man/${page}.1" @ONLY)
  add_custom_command(
    OUTPUT "${install_work}/man/${page}.1.gz"
    COMMAND "${VEXILO_GZIP}" -9 -n -f -k "${install_work}/man/${page}.1"
    DEPENDS "${install_work}/man/${page}.1"
    VERBATIM)
  list(APPEND manual_pages "${install_work}/man/${page}.1.gz")
endforeach()
add_custom_target(vexilo_manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The copyright notice and the change log, where Debian and most other
# systems look for them.
execute_process(COMMAND date -u -R -d "${VEXILO_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE VEXILO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_status)
if(NOT date_status EQUAL 0)
  message(FATAL_ERROR "VEXILO_RELEASE_DATE is not a date: ${VEXILO_RELEASE_DATE}")
endif()
string(SUBSTRING "${VEXILO_RELEASE_DATE}" 0 4 VEXILO_RELEASE_YEAR)
configure_file("${CMAKE_SOURCE_DIR}/data/doc/copyright.in" "${install_work}/doc/copyright" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/data/doc/changelog.in" "${install_work}/doc/changelog" @ONLY)
add_custom_command(
  OUTPUT "${install_work}/doc/changelog.gz"
  COMMAND "${VEXILO_GZIP}" -9 -n -f -k "${install_work}/doc/changelog"
  DEPENDS "${install_work}/doc/changelog"
  VERBATIM)
add_custom_target(vexilo_changelog ALL DEPENDS "${install_work}/doc/changelog.gz")
install(FILES "${install_work}/doc/copyright" "${install_work}/doc/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/vexilo")
