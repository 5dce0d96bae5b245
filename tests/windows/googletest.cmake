# GoogleTest for the Windows build: Debian packages none for mingw, so it
# is built with the toolchain from the sources of Debian's googletest
# package, under the names find_package(GTest) gives natively.
set(DE4_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
if(EXISTS ${DE4_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Its own sources are not held to this project's warnings.
  add_subdirectory(${DE4_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -Wno-error)
  endforeach()
  set(GTest_FOUND TRUE)
elseif(DE4_REQUIRE_TESTS)
  message(FATAL_ERROR "GoogleTest's sources are missing: apt-get install googletest "
    "(make windows runs scripts/ensure-deps.sh --windows, which does)")
endif()
