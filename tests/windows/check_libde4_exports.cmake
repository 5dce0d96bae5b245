cmake_minimum_required(VERSION 3.25)
# The Windows side of ../capi/check_exports.cmake: libde4.dll exports
# exactly the calls de4.h declares, all of them, and needs no DLL but the
# system's and vantric.dll (no C++ or GCC run-time DLL, no SQLite, zlib
# or libxlsxwriter DLL: those are linked in).
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${LIB}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [A-Za-z_0-9]+\n)*" named "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9]+" exported "${named}")
list(TRANSFORM exported REPLACE "^\\[ *[0-9]+\\] " "")
include(${CMAKE_CURRENT_LIST_DIR}/../capi/libde4_exports.cmake)
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${table}")
list(TRANSFORM dlls REPLACE "^DLL Name: " "")
list(TRANSFORM dlls TOLOWER)
foreach(dll ${dlls})
  if(NOT dll MATCHES "^(kernel32|msvcrt|vantric|advapi32|user32|shell32|ws2_32|api-ms-win-.*)\\.dll$")
    message(FATAL_ERROR "libde4.dll needs ${dll} (it needs: ${dlls})")
  endif()
endforeach()
message(STATUS "libde4.dll exports the ${n} calls of de4.h and needs only ${dlls}")
