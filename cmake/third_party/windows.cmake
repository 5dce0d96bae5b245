# The Windows build's SQLite, zlib and libxlsxwriter: no mingw package
# has them (Debian's mingw zlib aside), so Debian's sources of the
# versions the native build links are fetched into DE4_WINDOWS_SOURCES and
# built with the toolchain into the build folder (build.sh beside this
# file), when the build is configured: imported targets de4_third_party::
# sqlite3, ::zlib and ::xlsxwriter (which brings minizip and zlib).
set(DE4_WINDOWS_SOURCES "${CMAKE_BINARY_DIR}/third_party/sources" CACHE PATH
  "Where Debian's sources of SQLite, zlib and libxlsxwriter are kept for the Windows build")
set(DE4_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/third_party/prefix")
message(STATUS "SQLite, zlib and libxlsxwriter for Windows (in ${DE4_WINDOWS_PREFIX})")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    THIRD_PARTY_CC=${CMAKE_C_COMPILER} THIRD_PARTY_AR=${CMAKE_AR}
    "THIRD_PARTY_CFLAGS=-O2 -w"
    # Many threads (the parallel export), no extensions to load.
    "THIRD_PARTY_SQLITE=-DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_MEMSTATUS=0"
    ${CMAKE_CURRENT_LIST_DIR}/build.sh ${DE4_WINDOWS_SOURCES} ${DE4_WINDOWS_PREFIX}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building SQLite, zlib and libxlsxwriter for Windows failed (cmake/third_party/build.sh)")
endif()
foreach(lib sqlite3 z minizip xlsxwriter)
  add_library(de4_third_party_${lib} STATIC IMPORTED GLOBAL)
  set_target_properties(de4_third_party_${lib} PROPERTIES
    IMPORTED_LOCATION ${DE4_WINDOWS_PREFIX}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${DE4_WINDOWS_PREFIX}/include)
endforeach()
set_target_properties(de4_third_party_minizip PROPERTIES INTERFACE_LINK_LIBRARIES de4_third_party_z)
set_target_properties(de4_third_party_xlsxwriter PROPERTIES INTERFACE_LINK_LIBRARIES de4_third_party_minizip)
add_library(de4_third_party::sqlite3 ALIAS de4_third_party_sqlite3)
add_library(de4_third_party::zlib ALIAS de4_third_party_z)
add_library(de4_third_party::xlsxwriter ALIAS de4_third_party_xlsxwriter)
