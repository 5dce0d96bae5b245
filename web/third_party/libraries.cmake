# The WebAssembly build's SQLite, zlib and libxlsxwriter: Debian's sources
# of the versions the native build links, fetched once into
# DE4_WEB_SOURCES and built for WebAssembly into the build folder
# (cmake/third_party/build.sh), when the build is configured; then found as the native build
# finds its own: SQLite through FindSQLite3, libxlsxwriter by its library
# names (xlsxwriter, minizip, z) in the prefix's folders.
set(DE4_WEB_SOURCES "${CMAKE_BINARY_DIR}/third_party/sources" CACHE PATH
  "Where Debian's sources of SQLite, zlib and libxlsxwriter are kept for the WebAssembly build")
set(DE4_WEB_PREFIX "${CMAKE_BINARY_DIR}/third_party/prefix")
if(DE4_WITH_SQLITE OR DE4_WITH_XLSX)
  message(STATUS "SQLite, zlib and libxlsxwriter for WebAssembly (in ${DE4_WEB_PREFIX})")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/third_party/build.sh ${DE4_WEB_SOURCES} ${DE4_WEB_PREFIX}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building SQLite, zlib and libxlsxwriter for WebAssembly failed "
      "(cmake/third_party/build.sh); -DDE4_WITH_SQLITE=OFF -DDE4_WITH_XLSX=OFF builds the page without them")
  endif()
  set(SQLite3_INCLUDE_DIR "${DE4_WEB_PREFIX}/include" CACHE PATH "" FORCE)
  set(SQLite3_LIBRARY "${DE4_WEB_PREFIX}/lib/libsqlite3.a" CACHE FILEPATH "" FORCE)
  include_directories(BEFORE SYSTEM "${DE4_WEB_PREFIX}/include")
  link_directories("${DE4_WEB_PREFIX}/lib")
  # What libde4's pkg_check_modules(XLSXWRITER xlsxwriter) finds.
  file(WRITE "${DE4_WEB_PREFIX}/lib/pkgconfig/xlsxwriter.pc"
    "prefix=${DE4_WEB_PREFIX}\nlibdir=\${prefix}/lib\nincludedir=\${prefix}/include\n\n"
    "Name: xlsxwriter\nDescription: libxlsxwriter for WebAssembly\nVersion: 1\n"
    "Cflags: -I\${includedir}\nLibs: -L\${libdir} -lxlsxwriter -lminizip -lz\n")
  set(ENV{PKG_CONFIG_LIBDIR} "${DE4_WEB_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
