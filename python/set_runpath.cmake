# cmake -DFILE=LIB -P set_runpath.cmake: the run-time path of a library
# copied into the package made $ORIGIN alone, so that it names no build
# folder (the build's own copies find each other there).
file(RPATH_SET FILE "${FILE}" NEW_RPATH "$ORIGIN")
