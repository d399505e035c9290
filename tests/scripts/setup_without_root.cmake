# scripts/setup.sh run by an ordinary user on a machine without sudo, with a
# package missing: it installs nothing, says exactly what to run as root, and
# fails. As root (CI) the script runs as user 65534 through setpriv.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")
# A PATH with what the script needs and no sudo.
foreach(tool bash dpkg-query grep id)
  find_program(path_${tool} ${tool} REQUIRED)
  file(CREATE_LINK "${path_${tool}}" "${WORK}/bin/${tool}" SYMBOLIC)
endforeach()

set(as_user "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  find_program(SETPRIV setpriv REQUIRED)
  set(as_user "${SETPRIV}" --reuid=65534 --regid=65534 --clear-groups)
endif()

execute_process(
  COMMAND ${as_user} env -i "PATH=${WORK}/bin" HOME=/nonexistent
    bash -c "source '${SOURCE_DIR}/scripts/setup.sh' && varnix_install_missing varnix-no-such-package bash"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "exit ${result}\nstdout:\n${output}\nstderr:\n${errors}")
if(result EQUAL 0)
  message(FATAL_ERROR "the set-up claimed success")
endif()
foreach(expected
    "Varnix needs these Debian packages: varnix-no-such-package\n"
    "Run as root:\n"
    "    apt-get update && apt-get install -y --no-install-recommends varnix-no-such-package\n"
    "then run this command again")
  string(FIND "${errors}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "missing from the message: ${expected}")
  endif()
endforeach()
if(errors MATCHES "command not found" OR output MATCHES "Installing")
  message(FATAL_ERROR "it tried to install")
endif()
