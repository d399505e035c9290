# cmake --install: the library (static, or shared with BUILD_SHARED_LIBS and
# the static one beside it), its headers under include/varnix/, the
# programs with their manual pages, a CMake package (find_package(Varnix) ->
# Varnix::varnix), varnix.pc and the device's toolchain file. The Debian
# packages (debian/) divide the same files among themselves; building.md
# ("Packages") tells which package takes what.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# One version story: the packages' (debian/changelog) is project()'s.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^varnix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins with ${changelog_head}; project() says ${PROJECT_VERSION}")
endif()

set(VARNIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnix)

set(VARNIX_LIBRARY_TARGETS varnix varnix_catalogue varnix_gps)
if(TARGET varnix_static)
  list(APPEND VARNIX_LIBRARY_TARGETS varnix_static)
endif()
install(TARGETS ${VARNIX_LIBRARY_TARGETS} EXPORT VarnixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every header of sdk/ with its folder, except those only the library's own
# sources include. The call catalogue's (messaging/navigator_catalogue.h)
# is the library Varnix::catalogue's, and the NMEA reader's
# (gps/nmea_reader.h) the library Varnix::gps's: varnix.h includes neither.
install(DIRECTORY sdk/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnix
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc"
  PATTERN "decimal_scan.h" EXCLUDE
  PATTERN "call_proxy.h" EXCLUDE
  PATTERN "exchange_files.h" EXCLUDE
  PATTERN "nmea_values.h" EXCLUDE
  PATTERN "position_ring.h" EXCLUDE)

# The programs, those that this tree builds, each with its manual page
# (cmake/VarnixManPages.cmake) and the summary that is the page's NAME line;
# further arguments go to install(TARGETS), an export set for instance. A new
# program is one line here and its two lines in its package's
# debian/*.install.
include(cmake/VarnixManPages.cmake)
function(varnix_install_program program summary)
  if(TARGET ${program})
    install(TARGETS ${program} ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    varnix_manual_page(${program} "${summary}")
  endif()
endfunction()
varnix_install_program(varnix-position "print one fresh chunk of the device's GPS feed")
varnix_install_program(varnix-call "make a call to the navigator or an application from the command line")
varnix_install_program(varnix-monitor "show every exchange of the run-time directory as it happens")
varnix_install_program(varnix-positiond "the device's position service: the one reader of the GPS feed, serving every application")
varnix_install_program(varnix-gps "print the fixes of NMEA from a GPS receiver, a file or the device's GPS feed as JSON")
# The simulators and varnix-device also as imported targets
# (Varnix::varnix-navsim, ...), so that a consumer's tests need no paths.
set(simulators EXPORT VarnixSimulatorTargets)
varnix_install_program(varnix-gpssim "desktop stand-in for the device's GPS feed" ${simulators})
varnix_install_program(varnix-navsim "desktop stand-in for the device's navigation server" ${simulators})
varnix_install_program(varnix-launcherd "desktop stand-in for the device's launcher service" ${simulators})
varnix_install_program(varnix-device "drive the simulated device: its car, clock, GPS fix, card, battery and navigator" ${simulators})
if(TARGET varnix-navsim)
  install(EXPORT VarnixSimulatorTargets NAMESPACE Varnix:: DESTINATION ${VARNIX_CMAKE_DIR})
endif()

# The device's toolchain file, so that an application is cross-built from
# the installed packages alone. It lies outside the library directory: the
# host's and the device's development packages carry the same file.
install(FILES cmake/toolchains/arm-linux-gnueabihf.cmake
  DESTINATION ${CMAKE_INSTALL_DATADIR}/varnix/toolchains)

# The test kit: find_package(Varnix COMPONENTS testing) -> Varnix::testing,
# pkg-config varnix-testing. Desktop builds only: the kit starts the
# simulators there. It names the calls' fields from the call catalogue
# (Varnix::catalogue, installed with the runtime).
if(TARGET varnix_testing)
  install(TARGETS varnix_testing varnix_control_client EXPORT VarnixTestingTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES testing/device_fixture.h testing/device_state.h testing/application.h testing/device_profile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnix/testing)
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
# The NMEA reader and the position stream: they need nothing of the C++
# runtime library; the stream reaches the system through the runtime.
configure_file(cmake/varnix-gps.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnix-gps.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnix-gps.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET varnix_testing)
  configure_file(cmake/varnix-testing.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnix-testing.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnix-testing.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
