# Runs at install time (cmake_install.cmake includes it after setting the
# VEXILO_DESKTOP_* and VEXILO_DBUS_* paths): writes the applications-menu
# entry and the D-Bus service file for the prefix being installed to, then
# installs them.

# The Exec key takes a command line: a path with a space or another reserved
# character is quoted, and inside the quotes ", ` and $ carry a backslash,
# written twice because the value is read as an escaped string first. A
# backslash, a control character or % (a field code) in the prefix is refused
# rather than escaped once more.
set(program "${VEXILO_DESKTOP_PROGRAM}")
if(program MATCHES "[\\\\%\n\r\t]")
  message(FATAL_ERROR "The desktop entry cannot name a program under this prefix: ${program}")
endif()
if(program MATCHES "[ \"'><~|&;$*?#()`]")
  string(REPLACE "\"" "\\\\\"" quoted "${program}")
  string(REPLACE "`" "\\\\`" quoted "${quoted}")
  string(REPLACE "$" "\\\\$" quoted "${quoted}")
  set(VEXILO_DESKTOP_EXEC "\"${quoted}\"")
else()
  set(VEXILO_DESKTOP_EXEC "${program}")
endif()
set(VEXILO_DESKTOP_TRY_EXEC "${program}")
# One working folder per destination: installs to different places may run
# at the same time.
string(MD5 destination_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(entry "${VEXILO_DESKTOP_WORK_DIR}/${destination_key}/${VEXILO_DESKTOP_FILE_NAME}")
configure_file("${VEXILO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${VEXILO_DESKTOP_DESTINATION}")

# The bus reads Exec as a shell-like command line, without the desktop
# entry's second level of escaping.
if(VEXILO_DBUS_SERVICE_FILE_NAME)
  if(program MATCHES "[ \"'><~|&;$*?#()`]")
    string(REPLACE "\"" "\\\"" quoted "${program}")
    string(REPLACE "`" "\\`" quoted "${quoted}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    set(VEXILO_DBUS_EXEC "\"${quoted}\"")
  else()
    set(VEXILO_DBUS_EXEC "${program}")
  endif()
  set(service "${VEXILO_DESKTOP_WORK_DIR}/${destination_key}/${VEXILO_DBUS_SERVICE_FILE_NAME}")
  configure_file("${VEXILO_DBUS_SERVICE_TEMPLATE}" "${service}" @ONLY)
  file(INSTALL "${service}" DESTINATION "${VEXILO_DBUS_SERVICE_DESTINATION}")
endif()
