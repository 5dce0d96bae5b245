# The filter's exports as every platform's export check holds them:
# included after the check has read the export table into `names` (the
# exported names) and `addr_NAME` (each one's address), it fails unless the
# names are exactly the entry points and the names that share a routine
# share an address.
set(expected DllMain SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo
  VwGetRtns VwGetSectionData VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn
  VwSetUser VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection
  VwStreamSeek VwStreamTell)
list(SORT names)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported names differ:\n  got:      ${names}\n  expected: ${expected}")
endif()
foreach(alias VwStreamSeek VwStreamTell)
  if(NOT addr_${alias} STREQUAL addr_VwDoSpecial)
    message(FATAL_ERROR "${alias} is not VwDoSpecial")
  endif()
endforeach()
foreach(alias VwStreamClose VwGetSectionData VwSetSectionData)
  if(NOT addr_${alias} STREQUAL addr_SODummy)
    message(FATAL_ERROR "${alias} is not SODummy")
  endif()
endforeach()
