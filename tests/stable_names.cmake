# Lists the tests of BINARY_DIR with `ctest -N` and fails on any name that
# carries a printed parameter (GoogleTest's "# GetParam() = ...", a byte dump
# that changes from build to build) or ends in a bare parameter index.
execute_process(COMMAND "${CTEST}" -N WORKING_DIRECTORY "${BINARY_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${result}):\n${errors}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${listing}")
list(LENGTH tests count)
if(count LESS 100)
  message(FATAL_ERROR "only ${count} tests listed:\n${listing}")
endif()
set(bad "")
foreach(test IN LISTS tests)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${test}")
  if(name MATCHES "GetParam|byte object|[<>#]| " OR name MATCHES "/[0-9]+$" OR name MATCHES "/[0-9]+\\.")
    string(APPEND bad "  ${name}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names that are not stable or readable:\n${bad}")
endif()
message(STATUS "${count} tests, every name stable")
