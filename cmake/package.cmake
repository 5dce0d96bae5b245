# The package-wide files (the license, the changelog) and make deb; each
# component installs its own files (see the install tree in CMakeLists.txt).

# ---- the license and the changelog -------------------------------------
# Where a Debian package keeps them: share/doc/de4/copyright, the license
# as it is (MIT, which Debian's common licenses do not hold), and the
# changelog compressed as gzip -9n writes it, the same bytes every build.
set(DE4_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/de4)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE DE4_LICENSE_TEXT)
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
  "de4, de4filter and libde4\n\nThe whole package is under the MIT license:\n\n${DE4_LICENSE_TEXT}")
install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${DE4_DOCDIR})
find_program(DE4_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${DE4_GZIP} -9n < ${CMAKE_SOURCE_DIR}/cmake/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/changelog
  COMMENT "Compressing the changelog")
add_custom_target(de4_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_dependencies(de4_installed de4_changelog)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${DE4_DOCDIR})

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
  "de4 reads the databases of DataEase 4.x (a .DBD definition file and its\n.DBM data file) through the de4filter stream filter and writes their\nrecords as CSV, TSV, JSON Lines, JSON, text, SQL, a SQLite database or\na spreadsheet workbook (xlsx).\nThe package also holds libde4, the library the command is built on, with\nits C header, pkg-config file and CMake package.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shell completion (share/bash-completion/completions/de4) is loaded by
# bash-completion alone.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The package's own libraries are found through the run-time paths of the
# files that need them, inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/installed-platform ${CMAKE_BINARY_DIR}/bin)
# The libraries in lib/de4filter/ are the package's own (no soname, not
# for linking): no shlibs file, only ld.so's cache refreshed for libde4.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
if(TARGET de4_shared)
  file(WRITE ${CMAKE_BINARY_DIR}/package/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/triggers)
endif()
# The build's debugging information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# With the Python package: a second package, python3-de4, of its files.
if(TARGET python_system)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL de4 python)
  set(CPACK_DEBIAN_DE4_PACKAGE_NAME de4)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-de4)
  # Each its own summary line: CPack would put the one summary before both.
  set(CPACK_DEBIAN_DE4_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "read DataEase 4.x databases into pandas DataFrames\nThe Python package de4 reads the databases of DataEase 4.x through the\nde4 package's filter and libde4: records, pandas DataFrames, many\ndatabases at once, Dask, and every output format of the de4 command.")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # The package's own Depends besides those dpkg-shlibdeps finds.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "de4 (= ${PROJECT_VERSION}), python3 (>= 3.11), python3-numpy, python3-pandas")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # What is the de4 package's alone.
  set(CPACK_DEBIAN_DE4_PACKAGE_RECOMMENDS ${CPACK_DEBIAN_PACKAGE_RECOMMENDS})
  unset(CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  if(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
    set(CPACK_DEBIAN_DE4_PACKAGE_CONTROL_EXTRA ${CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA})
    unset(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
  endif()
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
