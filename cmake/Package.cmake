# `make package`: a Debian package of the installed tree (cmake/Install.cmake)
# under /usr, named vexilo_<version>_<arch>.deb. Library dependencies come
# from dpkg-shlibdeps; the ones it cannot see are listed: the Qt platform
# plugin is loaded at run time, and the flags are drawn with the colour emoji
# font.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vexilo")
set(CPACK_PACKAGE_VERSION "${VEXILO_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Vexilo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard layout indicator with country flags")
set(CPACK_PACKAGE_DESCRIPTION
  "Vexilo shows the selected keyboard layout as a country flag in the system
tray of an X11 desktop and follows every layout change. Super+Space switches
layouts: tapping Space n times while Super is held moves n layouts forward.
The flag for each layout can be chosen from its menu, and Vexilo can start
itself at login.")
# Installed with DESTDIR set to the staging folder and the prefix that the
# package installs to: the desktop entry names the program by that prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vexilo developers <${VEXILO_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VEXILO_SITE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-color-emoji")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)
