# scripts/setup.sh installing a missing package: apt-get (a stand-in that
# only writes down its arguments, and sudo one that runs its command where
# the test is not root) is asked for exactly the missing packages, without
# what they only recommend, and nothing is installed on the machine.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")
foreach(tool bash dpkg-query grep id sed)
  find_program(path_${tool} ${tool} REQUIRED)
  file(CREATE_LINK "${path_${tool}}" "${WORK}/bin/${tool}" SYMBOLIC)
endforeach()
file(WRITE "${WORK}/apt-get" "#!${path_bash}\necho \"apt-get $*\" >>'${WORK}/apt-get.log'\n")
file(WRITE "${WORK}/sudo" "#!${path_bash}\nexec \"$@\"\n")
file(CHMOD "${WORK}/apt-get" "${WORK}/sudo" PERMISSIONS OWNER_READ OWNER_EXECUTE OWNER_WRITE)
file(CREATE_LINK "${WORK}/apt-get" "${WORK}/bin/apt-get" SYMBOLIC)
file(CREATE_LINK "${WORK}/sudo" "${WORK}/bin/sudo" SYMBOLIC)

execute_process(
  COMMAND env -i "PATH=${WORK}/bin" HOME=/nonexistent
    bash -c "source '${SOURCE_DIR}/scripts/setup.sh' && varnix_install_missing varnix-no-such-package bash"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "exit ${result}\nstdout:\n${output}\nstderr:\n${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the set-up failed")
endif()
file(READ "${WORK}/apt-get.log" calls)
if(NOT calls STREQUAL "apt-get update -qq\napt-get install -y --no-install-recommends varnix-no-such-package\n")
  message(FATAL_ERROR "apt-get was asked:\n${calls}")
endif()
