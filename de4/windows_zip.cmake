# The Windows build's zip, build-windows/de4-VERSION-windows-x86_64.zip:
# one folder with de4.exe, libde4.dll, the filter and the platform DLLs it
# imports side by side (where the library looks for the filter first),
# the headers for programs that embed the library, the licence and a
# README for Windows users. `make windows` builds it with everything else.
set(DE4_ZIP_NAME de4-${PROJECT_VERSION}-windows-x86_64)
set(DE4_ZIP_DIR ${CMAKE_BINARY_DIR}/zip/${DE4_ZIP_NAME})
set(DE4_ZIP ${CMAKE_BINARY_DIR}/${DE4_ZIP_NAME}.zip)
set(DE4_ZIP_FILES
  $<TARGET_FILE:de4> $<TARGET_FILE:de4_shared> $<TARGET_FILE:de4filter>
  $<TARGET_FILE:processheap> $<TARGET_FILE:vantric> $<TARGET_FILE:lorimel>
  ${CMAKE_SOURCE_DIR}/libde4/include/de4.h ${DE4_FEATURES_HEADER}
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/README-windows.txt)
add_custom_command(OUTPUT ${DE4_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${DE4_ZIP_DIR} ${DE4_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DE4_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${DE4_ZIP_FILES} ${DE4_ZIP_DIR}
  # Stripped: the debugging information stays in the build folder.
  COMMAND ${CMAKE_STRIP} --strip-debug ${DE4_ZIP_DIR}/de4.exe ${DE4_ZIP_DIR}/libde4.dll
    ${DE4_ZIP_DIR}/de4filter.dll ${DE4_ZIP_DIR}/processheap.dll ${DE4_ZIP_DIR}/vantric.dll
    ${DE4_ZIP_DIR}/lorimel.dll
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
    ${CMAKE_COMMAND} -E tar cf ${DE4_ZIP} --format=zip ${DE4_ZIP_NAME}
  DEPENDS de4 de4_shared de4filter processheap vantric lorimel ${DE4_ZIP_FILES}
  COMMENT "Packing ${DE4_ZIP_NAME}.zip")
add_custom_target(de4_windows_zip ALL DEPENDS ${DE4_ZIP})
