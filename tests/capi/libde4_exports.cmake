# libde4's exports as every platform's export check holds them: included
# after the check has read the library's exported names into `exported`,
# it fails unless they are exactly the calls de4.h (HEADER) declares, and
# leaves their count in `n`.
file(READ ${HEADER} header)
string(REGEX MATCHALL "DE4_EXPORT [^;(]*[ *](de4_[a-z_0-9]+)\\(" declared "${header}")
list(TRANSFORM declared REPLACE ".*[ *](de4_[a-z_0-9]+)\\($" "\\1")
list(SORT exported)
list(SORT declared)
list(LENGTH declared n)
if(n LESS 20)
  message(FATAL_ERROR "found only ${n} declarations in ${HEADER}")
endif()
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exported names differ from de4.h:\n  exported: ${exported}\n  declared: ${declared}")
endif()
