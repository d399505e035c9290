# Installs the build tree into PREFIX (emptied first) and checks that the
# parts an application needs are there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# The test kit and the simulators' imported targets, where the build has them.
if(EXISTS "${BINARY_DIR}/varnix-testing.pc")
  set(TESTING_PARTS include/varnix/testing/device_fixture.h ${LIBDIR}/pkgconfig/varnix-testing.pc
    ${LIBDIR}/cmake/Varnix/VarnixTestingTargets.cmake ${LIBDIR}/cmake/Varnix/VarnixSimulatorTargets.cmake
    bin/varnix-device)
endif()
foreach(part
    include/varnix/varnix.h
    include/varnix/base/dyn_string.h
    include/varnix/base/os_calls.inc
    include/varnix/messaging/endpoint.h
    include/varnix/messaging/navigator_calls.h
    include/varnix/messaging/navigator_calls.inc
    include/varnix/process/instance_registry.h
    include/varnix/storage/file_manager.h
    include/varnix/device/system_status.h
    ${LIBDIR}/cmake/Varnix/VarnixConfig.cmake
    ${LIBDIR}/cmake/Varnix/VarnixConfigVersion.cmake
    ${LIBDIR}/cmake/Varnix/VarnixTargets.cmake
    ${LIBDIR}/pkgconfig/varnix.pc
    bin/varnix-position
    bin/varnix-call
    bin/varnix-navsim
    bin/varnix-gpssim
    bin/varnix-launcherd
    share/varnix/toolchains/arm-linux-gnueabihf.cmake
    ${TESTING_PARTS})
  if(NOT EXISTS "${PREFIX}/${part}")
    message(FATAL_ERROR "not installed: ${part}")
  endif()
endforeach()
file(GLOB library "${PREFIX}/${LIBDIR}/libvarnix.a" "${PREFIX}/${LIBDIR}/libvarnix.so")
if(NOT library)
  message(FATAL_ERROR "the library is not installed in ${LIBDIR}")
endif()
# The call catalogue and the NMEA reader come with libraries of their own,
# beside the runtime's.
foreach(part include/varnix/messaging/navigator_catalogue.h ${LIBDIR}/libvarnix_catalogue.a
    include/varnix/gps/nmea_reader.h ${LIBDIR}/libvarnix_gps.a ${LIBDIR}/pkgconfig/varnix-gps.pc bin/varnix-gps)
  if(NOT EXISTS "${PREFIX}/${part}")
    message(FATAL_ERROR "not installed: ${part}")
  endif()
endforeach()
# Only what the library's own sources include stays behind.
foreach(private device/decimal_scan.h messaging/call_proxy.h gps/nmea_values.h)
  if(EXISTS "${PREFIX}/include/varnix/${private}")
    message(FATAL_ERROR "a private header was installed: ${private}")
  endif()
endforeach()
