# libxlsxwriter for libde4 on Windows, where it is linked in statically
# (cmake/third_party/windows.cmake): copies of its archive and minizip's
# in which its calls of stdio's writes, of fopen and of its formatted
# output, and its temporary files' open and stat, are renamed to the
# de4_xlsx_* functions of xlsx_quiet.cpp (_open through the pointer it is
# imported by). Only
# the library's own calls are taken so; libde4's and the program's go to
# the C library as ever. The names, old and new, one pair a line:
set(DE4_XLSX_RENAMES
  "__mingw_vfprintf de4_xlsx_vfprintf"
  "fwrite de4_xlsx_fwrite"
  "fflush de4_xlsx_fflush"
  "fclose de4_xlsx_fclose"
  "fopen de4_xlsx_fopen"
  "fopen64 de4_xlsx_fopen64"
  "__imp__open de4_xlsx_open_pointer"
  "stat de4_xlsx_stat")
find_program(DE4_MINGW_OBJCOPY NAMES ${DE4_MINGW_TRIPLE}-objcopy REQUIRED)
list(JOIN DE4_XLSX_RENAMES "\n" DE4_XLSX_RENAMES)
set(DE4_XLSX_RENAME_FILE ${CMAKE_CURRENT_BINARY_DIR}/xlsx_renames.txt)
file(CONFIGURE OUTPUT ${DE4_XLSX_RENAME_FILE} CONTENT "${DE4_XLSX_RENAMES}\n")
set(DE4_XLSX_QUIET_LIBS)
foreach(lib xlsxwriter minizip)
  set(in ${DE4_WINDOWS_PREFIX}/lib/lib${lib}.a)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${lib}_quiet.a)
  add_custom_command(OUTPUT ${out}
    COMMAND ${DE4_MINGW_OBJCOPY} --redefine-syms=${DE4_XLSX_RENAME_FILE} ${in} ${out}
    DEPENDS ${in} ${DE4_XLSX_RENAME_FILE}
    COMMENT "Taking lib${lib}'s writes for libde4")
  list(APPEND DE4_XLSX_QUIET_LIBS ${out})
endforeach()
add_custom_target(de4_xlsxwriter_quiet_archives DEPENDS ${DE4_XLSX_QUIET_LIBS})
add_library(de4_xlsxwriter_quiet INTERFACE)
add_dependencies(de4_xlsxwriter_quiet de4_xlsxwriter_quiet_archives)
target_include_directories(de4_xlsxwriter_quiet INTERFACE ${DE4_WINDOWS_PREFIX}/include)
target_link_libraries(de4_xlsxwriter_quiet INTERFACE ${DE4_XLSX_QUIET_LIBS} de4_third_party::zlib)
