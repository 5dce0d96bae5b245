# make deb: the install tree under /usr as a Debian package. dpkg-shlibdeps
# works out Depends from the libraries the installed files link; the
# libraries of the package itself (libde4, the filter's folder) are found
# through their run-time paths and need nothing outside it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME de4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "de4filter maintainers <de4filter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert DataEase 4.x databases to CSV, JSON, SQL and SQLite")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "convert DataEase 4.x databases to CSV, JSON, SQL and SQLite\n de4 reads the databases of DataEase 4.x (a .DBD definition file and its\n .DBM data file) through the de4filter stream filter and writes their\n records as CSV, TSV, JSON Lines, JSON, text, SQL or a SQLite database.\n The package also holds libde4, the library the command is built on, with\n its C header, pkg-config file and CMake package.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found through the run-time paths of the
# files that need them, inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/installed-platform ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
