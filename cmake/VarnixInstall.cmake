# cmake --install: the library (static, or shared with BUILD_SHARED_LIBS),
# its headers under include/varnix/, the programs, a CMake package
# (find_package(Varnix) -> Varnix::varnix) and varnix.pc. CPack turns the
# same into a .deb for the architecture being built.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnix)

install(TARGETS varnix EXPORT VarnixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every header of sdk/ with its folder, except those only the library's own
# sources include.
install(DIRECTORY sdk/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnix
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc"
  PATTERN "decimal_scan.h" EXCLUDE
  PATTERN "call_proxy.h" EXCLUDE
  PATTERN "exchange_files.h" EXCLUDE)

# The tools and the simulators, those that this tree has.
foreach(program varnix-position varnix-call varnix-monitor)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The simulators and varnix-device as imported targets (Varnix::varnix-navsim,
# ...), so that a consumer's tests need no paths; and the test kit,
# find_package(Varnix COMPONENTS testing) -> Varnix::testing, pkg-config
# varnix-testing. Desktop builds only: the kit starts the simulators there.
set(VARNIX_SIMULATOR_PROGRAMS)
foreach(program varnix-navsim varnix-gpssim varnix-launcherd varnix-device)
  if(TARGET ${program})
    list(APPEND VARNIX_SIMULATOR_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${VARNIX_SIMULATOR_PROGRAMS} EXPORT VarnixSimulatorTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT VarnixSimulatorTargets NAMESPACE Varnix:: DESTINATION ${VARNIX_CMAKE_DIR})
if(TARGET varnix_testing)
  install(TARGETS varnix_testing varnix_control_client EXPORT VarnixTestingTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES testing/device_fixture.h testing/device_state.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnix/testing)
  install(EXPORT VarnixTestingTargets NAMESPACE Varnix:: DESTINATION ${VARNIX_CMAKE_DIR})
  install(DIRECTORY examples/testing/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnix/examples/testing)
endif()

install(EXPORT VarnixTargets NAMESPACE Varnix:: DESTINATION ${VARNIX_CMAKE_DIR})
configure_package_config_file(cmake/VarnixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VarnixConfig.cmake
  INSTALL_DESTINATION ${VARNIX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VarnixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VarnixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VarnixConfigVersion.cmake
  DESTINATION ${VARNIX_CMAKE_DIR})

# varnix.pc finds the prefix from its own place, so the tree can be moved.
file(RELATIVE_PATH VARNIX_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VARNIX_PC_PREFIX_FROM_PCDIR "${VARNIX_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/varnix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET varnix_testing)
  configure_file(cmake/varnix-testing.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnix-testing.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnix-testing.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The packages: cpack -G DEB in a build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnix)
set(CPACK_PACKAGE_VENDOR "Varnix project")
set(CPACK_PACKAGE_CONTACT "Varnix project <varnix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client runtime of the Varnix navigation device, its tools and simulators")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
include(CPack)
