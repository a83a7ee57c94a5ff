# What `cmake --install` puts where (the programs install themselves, app/CMakeLists.txt), and the
# Debian package CPack builds from it (`cpack -G DEB` in the build folder; scripts/package checks it):
#
#   bin/crvnt_dbrepair5                                    the command line
#   libexec/crvnt_dbrepair5/crvnt_dbrepair5-window         the window, started by crvnt_dbrepair5
#   share/applications/crvnt_dbrepair5.desktop             the desktop entry
#   share/icons/hicolor/scalable/apps/crvnt_dbrepair5.svg  its icon (app/gui/icon/)
#   share/man/man1/crvnt_dbrepair5.1.gz                    the manual page
#   share/bash-completion/completions/crvnt_dbrepair5      bash completion
#   share/doc/crvnt-dbrepair5/README.md                    the README
#
# Included from the top-level CMakeLists.txt, so that CPack's configuration lands in the top build
# folder.
include(GNUInstallDirs)

set(CRVNT_PACKAGE_NAME crvnt-dbrepair5)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${_packaging}/crvnt_dbrepair5.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/gui/icon/crvnt_dbrepair5.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_packaging}/crvnt_dbrepair5.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME crvnt_dbrepair5)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CRVNT_PACKAGE_NAME})

# Manual pages are installed compressed; -n keeps the file's name and time out of the archive, so the
# same page gives the same bytes.
find_program(CRVNT_GZIP gzip REQUIRED)
set(_man_page ${CMAKE_BINARY_DIR}/packaging/crvnt_dbrepair5.1.gz)
add_custom_command(
  OUTPUT ${_man_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${CRVNT_GZIP} -9 -n -c ${_packaging}/crvnt_dbrepair5.1 > ${_man_page}
  DEPENDS ${_packaging}/crvnt_dbrepair5.1
  COMMENT "Compressing the manual page")
add_custom_target(crvnt_man_page ALL DEPENDS ${_man_page})
install(FILES ${_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its dependencies are those of the installed programs' libraries, as
# dpkg-shlibdeps finds them (Qt, libzip, nettle, inih, fmt ...).
set(CRVNT_PACKAGE_MAINTAINER "Corvanta Database Tools <dbtools@corvanta.example>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CRVNT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvanta")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check, repair and optimize the Corvanta Jobs and Library databases")
set(CPACK_PACKAGE_DESCRIPTION
    "Database Check and Repair is the administration tool of the Corvanta
construction-estimating suite. It checks the table files of the Jobs and
Library databases, repairs what can be repaired, rebuilds their indexes and
runs the logical consistency checks, from its window or from the command line
(crvnt_dbrepair5 check). Every finding goes into a check log; a repair run
backs the databases up first. It also inspects, dumps, loads, verifies and
repairs single tables, and makes demo installations to try it on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CRVNT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
