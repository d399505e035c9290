# Builds examples/testing (EXAMPLE_DIR), a separate project, against the
# package installed in PREFIX with find_package(Varnix COMPONENTS testing),
# then runs its tests: the application's tests written with the kit, on
# the installed simulators. Then checks that pkg-config knows the kit.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("configuring the example" "${CMAKE_COMMAND}" -S "${EXAMPLE_DIR}" -B "${WORK}/build" -G "${GENERATOR}"
  "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_PREFIX_PATH=${PREFIX}")
run("building the example" "${CMAKE_COMMAND}" --build "${WORK}/build")
# The tests find the simulators from the package alone: no other path.
set(ENV{VARNIX_TESTING_BIN_DIR} "")
set(ENV{VARNIX_ROOT} "")
run("the example's tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${WORK}/build" --output-on-failure)
message(STATUS "${output}")

find_program(PKG_CONFIG pkg-config REQUIRED)
set(pkg "${CMAKE_COMMAND}" -E env "PKG_CONFIG_LIBDIR=${PREFIX}/${LIBDIR}/pkgconfig" "${PKG_CONFIG}")
run("pkg-config --libs varnix-testing" ${pkg} --libs varnix-testing)
if(NOT output MATCHES "-lvarnix_testing" OR NOT output MATCHES "-lvarnix")
  message(FATAL_ERROR "pkg-config --libs varnix-testing gave: ${output}")
endif()
run("pkg-config --variable=bindir varnix-testing" ${pkg} --variable=bindir varnix-testing)
string(STRIP "${output}" bindir)
if(NOT EXISTS "${bindir}/varnix-navsim")
  message(FATAL_ERROR "varnix-testing's bindir ${bindir} holds no varnix-navsim")
endif()
