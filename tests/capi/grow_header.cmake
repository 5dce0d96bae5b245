cmake_minimum_required(VERSION 3.25)
# Writes OUT: the header IN with one more member at the end of every
# public struct, as a later version of de4.h may add one; the struct
# layout test builds programs and a library against it.
file(READ ${IN} header)
string(REGEX MATCHALL "\n} de4_[a-z_]+;" ends "${header}")
list(LENGTH ends n)
if(n LESS 8)
  message(FATAL_ERROR "found only ${n} structs in ${IN}")
endif()
string(REGEX REPLACE "\n(} de4_[a-z_]+;)" "\n    uint64_t newer_member; /* added later */\n\\1" grown "${header}")
file(WRITE ${OUT}.new "${grown}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
