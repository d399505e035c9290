# Builds the first test of docs/testing.md (PAGE) as the page prints it: its
# only ```cmake block as the project's CMakeLists.txt and its first ```cpp
# block as app_test.cpp, against the package installed in PREFIX, then runs
# CTest there, which must find the test and pass it.
file(READ "${PAGE}" page)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The text of the first block fenced as ```LANG, with its final line feed.
function(first_fenced_block lang out)
  string(FIND "${page}" "\n```${lang}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${PAGE}: no block ```${lang}")
  endif()
  string(LENGTH "\n```${lang}\n" opening)
  math(EXPR start "${start} + ${opening}")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

first_fenced_block(cmake lists)
first_fenced_block(cpp test)
file(WRITE "${WORK}/CMakeLists.txt" "${lists}")
file(WRITE "${WORK}/app_test.cpp" "${test}")
run("configuring the page's project" "${CMAKE_COMMAND}" -S "${WORK}" -B "${WORK}/build" -G "${GENERATOR}"
  "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_PREFIX_PATH=${PREFIX}")
run("building the page's test" "${CMAKE_COMMAND}" --build "${WORK}/build")
set(ENV{VARNIX_TESTING_BIN_DIR} "")
set(ENV{VARNIX_ROOT} "")
run("the page's test" "${CMAKE_CTEST_COMMAND}" --test-dir "${WORK}/build" --output-on-failure)
if(NOT output MATCHES "100% tests passed, 0 tests failed out of [1-9]")
  message(FATAL_ERROR "CTest ran no test of the page's project:\n${output}")
endif()
message(STATUS "${output}")
