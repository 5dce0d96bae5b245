# Installing: `cmake --install BUILD --prefix PREFIX` (make install) lays
# out the usual tree, and `make deb` packs that same tree into a Debian
# package (cmake/package.cmake).
#
#   bin/de4
#   lib/libde4.so.0, libde4.so, libde4.a, pkgconfig/de4.pc, cmake/de4/
#   lib/de4filter/      the filter and the platform libraries it imports
#   include/de4.h, include/de4filter.h
#   share/man/man1/de4.1, share/bash-completion/completions/de4
#
# Every run-time path is relative ($ORIGIN), and libde4 finds the filter
# from where its own code was loaded, so the tree works from any prefix
# and after being copied elsewhere.
include(GNUInstallDirs)
# Every file below is the de4 package's but the Python package's, which
# python3-de4 holds (DE4_PYTHON_INSTALL).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME de4)
# One lib/ folder whatever the prefix: the filter's folder sits below it,
# and the relative run-time paths below are computed from it.
set(DE4_LIBDIR lib)
set(DE4_FILTERDIR ${DE4_LIBDIR}/de4filter)
set(DE4_CMAKEDIR ${DE4_LIBDIR}/cmake/de4)
file(RELATIVE_PATH DE4_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${DE4_LIBDIR})

# ---- the command -------------------------------------------------------
set_target_properties(de4 PROPERTIES
  INSTALL_RPATH "$ORIGIN/${DE4_BIN_TO_LIB};$ORIGIN/${DE4_BIN_TO_LIB}/de4filter")
install(TARGETS de4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- the filter and its platform libraries -----------------------------
# The filter finds the platform libraries beside itself ($ORIGIN, the
# project's default run-time path).
install(TARGETS de4filter LIBRARY DESTINATION ${DE4_FILTERDIR})
# libde4.a links vantric: the CMake package has it as de4::vantric.
set(DE4_HAVE_LIBRARY OFF)
if(TARGET de4_shared AND TARGET de4_static)
  set(DE4_HAVE_LIBRARY ON)
  set_target_properties(vantric PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/platform/include>")
  install(TARGETS vantric EXPORT de4Targets LIBRARY DESTINATION ${DE4_FILTERDIR})
else()
  install(TARGETS vantric LIBRARY DESTINATION ${DE4_FILTERDIR})
endif()
install(TARGETS lorimel LIBRARY DESTINATION ${DE4_FILTERDIR})
# The heap the tests use refuses allocations on request; a process that
# loads the installed filter (a Python interpreter, say) gets the same heap
# without those controls. Same file name, so the filter links either.
add_library(processheap_installed SHARED ${CMAKE_SOURCE_DIR}/platform/processheap/processheap.cpp)
target_include_directories(processheap_installed PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
target_compile_definitions(processheap_installed PRIVATE PROCESSHEAP_NO_FAULT_HOOKS)
set_target_properties(processheap_installed PROPERTIES
  OUTPUT_NAME processheap
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed-platform)
install(TARGETS processheap_installed LIBRARY DESTINATION ${DE4_FILTERDIR})

# ---- headers -----------------------------------------------------------
# de4filter.h stands alone (stddef.h and stdint.h only): the interface for
# hosts that load the filter themselves.
install(FILES ${CMAKE_SOURCE_DIR}/filter/include/de4filter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/libde4/include/de4.h)
  install(FILES ${CMAKE_SOURCE_DIR}/libde4/include/de4.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# ---- libde4: shared, static, pkg-config and the CMake package ----------
if(DE4_HAVE_LIBRARY)
  # libde4.so.0 finds the platform library it links in the filter's folder.
  set_target_properties(de4_shared PROPERTIES INSTALL_RPATH "$ORIGIN/de4filter" EXPORT_NAME de4)
  set_target_properties(de4_static PROPERTIES EXPORT_NAME de4_static)
  # Installed, the header is in include/; the source folders are for the
  # build tree only.
  foreach(target de4_shared de4_static)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
      "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/libde4/include>")
  endforeach()
  install(TARGETS de4_shared de4_static EXPORT de4Targets
    LIBRARY DESTINATION ${DE4_LIBDIR}
    ARCHIVE DESTINATION ${DE4_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT de4Targets NAMESPACE de4:: DESTINATION ${DE4_CMAKEDIR})
  # A stripped install (cmake --install --strip, the package) strips the
  # archive's debugging information too, which the install of a static
  # library leaves alone.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DE4_LIBDIR}/$<TARGET_FILE_NAME:de4_static>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

  include(CMakePackageConfigHelpers)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/de4Config.cmake.in
    ${CMAKE_BINARY_DIR}/package/de4Config.cmake INSTALL_DESTINATION ${DE4_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/de4ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/de4Config.cmake
    ${CMAKE_BINARY_DIR}/package/de4ConfigVersion.cmake DESTINATION ${DE4_CMAKEDIR})

  configure_file(${CMAKE_SOURCE_DIR}/cmake/de4.pc.in ${CMAKE_BINARY_DIR}/package/de4.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/de4.pc DESTINATION ${DE4_LIBDIR}/pkgconfig)
endif()

# ---- the manual and the shell completion -------------------------------
# make run builds only de4 and the filter and so needs no scdoc: it asks
# for the manual to be left out when scdoc is missing.
option(DE4_REQUIRE_MANUAL "Fail when scdoc, which writes the manual, is missing" ON)
find_program(DE4_SCDOC scdoc)
if(NOT DE4_SCDOC AND DE4_REQUIRE_MANUAL)
  message(FATAL_ERROR "scdoc writes the manual: apt-get install scdoc (make runs scripts/ensure-deps.sh, which does)")
endif()
if(NOT DE4_SCDOC)
  message(STATUS "scdoc not found: the manual is not built")
else()
set(DE4_MAN_SOURCE ${CMAKE_SOURCE_DIR}/de4/de4.1.scd)
set(DE4_MAN_PAGE ${CMAKE_BINARY_DIR}/man/de4.1)
add_custom_command(OUTPUT ${DE4_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${DE4_SCDOC} < ${DE4_MAN_SOURCE} > ${DE4_MAN_PAGE}
  DEPENDS ${DE4_MAN_SOURCE}
  COMMENT "Writing the manual de4(1)")
add_custom_target(de4_man ALL DEPENDS ${DE4_MAN_PAGE})
install(FILES ${DE4_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/de4/de4.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME de4)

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
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${DE4_DOCDIR})

# Everything the install and the package take, and nothing else: make
# install and make deb build this target alone, so they need neither the
# tests nor their packages.
# cpack and a build system's install target build only this, not all.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(de4_installed DEPENDS de4 de4filter vantric lorimel processheap_installed de4_changelog)
if(DE4_HAVE_LIBRARY)
  add_dependencies(de4_installed de4_shared de4_static)
endif()
if(TARGET de4_man)
  add_dependencies(de4_installed de4_man)
endif()

# ---- the Python package ------------------------------------------------
# Where Debian's python3 finds it, lib/python3/dist-packages/de4, using
# the filter and the platform library in lib/de4filter/ (its run-time path
# is relative): python3-de4 in make deb.
if(TARGET python_system)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/python-system/de4 DESTINATION ${DE4_LIBDIR}/python3/dist-packages
    COMPONENT python PATTERN __pycache__ EXCLUDE)
  install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-de4
    COMPONENT python)
  add_dependencies(de4_installed python_system)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
