# Follows the device section of docs/getting-started.md as it is written,
# from the packages alone: the page's where.cpp and CMakeLists.txt, then its
# two command blocks run by the shell, the first where the packages are
# (it installs them on this machine), the second beside the application,
# in a directory of its own outside any source tree. The commands are read
# from the page, never copied here, so the page cannot drift from what
# works. Run by tests/install/packages.sh (CI, as root), not by CTest: it
# installs packages.
#
#   PAGE         docs/getting-started.md
#   SECTION      the title of the device section, without its number
#   PACKAGES     the folder of the packages, as scripts/packages.sh leaves
#                it (amd64/, armhf/)
#   WORK         a directory of the test's own (emptied first)
#   SECONDS      the most the commands may take together

cmake_minimum_required(VERSION 3.25)

file(READ "${PAGE}" page)

# Counts the blocks fenced as ```LANG in TEXT.
function(count_fenced text lang out)
  set(count 0)
  set(rest "${text}")
  while(TRUE)
    string(FIND "${rest}" "\n```${lang}\n" start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR count "${count} + 1")
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${rest}" ${start} -1 rest)
  endwhile()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The text of the only block fenced as ```LANG in TEXT (INDEX picks one of
# several, from 0), with its final line feed.
function(fenced_block text lang index out)
  set(rest "${text}")
  set(opening "\n```${lang}\n")
  string(LENGTH "${opening}" opening_length)
  foreach(i RANGE ${index})
    string(FIND "${rest}" "${opening}" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "${PAGE}: no block ```${lang} number ${index} where the test looks")
    endif()
    math(EXPR start "${start} + ${opening_length}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
  endforeach()
  string(FIND "${rest}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${PAGE}: a block ```${lang} is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}\n" PARENT_SCOPE)
endfunction()

function(expect_blocks text lang count where)
  count_fenced("${text}" ${lang} found)
  if(NOT found EQUAL count)
    message(FATAL_ERROR "${PAGE}: ${found} blocks ```${lang} ${where}; the test follows ${count}")
  endif()
endfunction()

# The application and its CMakeLists.txt: the page's only C++ and CMake blocks.
expect_blocks("${page}" cpp 1 "in the page")
expect_blocks("${page}" cmake 1 "in the page")
fenced_block("${page}" cpp 0 where_cpp)
fenced_block("${page}" cmake 0 cmake_lists)

# The device section: from its title to the next one.
string(REGEX MATCH "\n## [0-9]+\\. ${SECTION}\n" title "${page}")
if(NOT title)
  message(FATAL_ERROR "${PAGE}: no section \"${SECTION}\"")
endif()
string(FIND "${page}" "${title}" start)
string(SUBSTRING "${page}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 after_title)
string(FIND "${after_title}" "\n## " end)
if(NOT end EQUAL -1)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
expect_blocks("${section}" sh 2 "in \"${SECTION}\"")
fenced_block("${section}" sh 0 where_packages_are)
fenced_block("${section}" sh 1 beside_application)

# A home, a temporary directory and the application's directory of the
# test's own.
file(REMOVE_RECURSE "${WORK}")
set(home "${WORK}/home")
set(temporary "${WORK}/tmp")
set(application "${WORK}/where")
file(MAKE_DIRECTORY "${home}" "${temporary}" "${application}" "${WORK}/bin")
file(WRITE "${application}/where.cpp" "${where_cpp}")
file(WRITE "${application}/CMakeLists.txt" "${cmake_lists}")

# The page runs apt-get through sudo; root (CI) may have no sudo, and for
# root it changes nothing.
find_program(SUDO sudo)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT SUDO AND uid STREQUAL "0")
  file(WRITE "${WORK}/bin/sudo" "#!/bin/sh\nexec \"$@\"\n")
  file(CHMOD "${WORK}/bin/sudo" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()

# The blocks as one shell script; a program left running in the background
# (the navigator, when the application fails) is stopped on the way out.
file(WRITE "${WORK}/steps.sh"
  "set -euo pipefail\n"
  "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n"
  "cd '${PACKAGES}'\n"
  "${where_packages_are}"
  "cd '${application}'\n"
  "${beside_application}")

# The user's environment: nothing of the test's own that the page does not
# set.
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")
set(ENV{HOME} "${home}")
set(ENV{TMPDIR} "${temporary}")
unset(ENV{VARNIX_ROOT})
unset(ENV{CMAKE_PREFIX_PATH})
unset(ENV{LD_LIBRARY_PATH})

# timeout stops the whole process group, the navigator included,
# should the application never get its answer.
execute_process(COMMAND timeout --kill-after=10 ${SECONDS} bash "${WORK}/steps.sh"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the commands of \"${SECTION}\" failed (${result}):\n${output}\n${errors}")
endif()
if(NOT output MATCHES "\nThe car is at -?[0-9]+, -?[0-9]+\n")
  message(FATAL_ERROR "the application did not say where the car is:\n${output}\n${errors}")
endif()
file(GLOB left "${temporary}/*")
if(left)
  message(FATAL_ERROR "the commands left behind: ${left}")
endif()
