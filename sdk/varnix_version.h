#ifndef VARNIX_VERSION_H
#define VARNIX_VERSION_H

/// @file
/// The versions of Varnix, for tests at compile time:
///
///     #if VARNIX_VERSION_NUMBER >= 100   // 0.1.0 or later
///
/// Two numbers tell different things:
/// - the package's version (VARNIX_VERSION, 0.1.0): this runtime's own
///   releases; the library's file name, the CMake package, varnix.pc and the
///   .deb carry it. CMake checks that project() says the same.
/// - the interface version (VARNIX_INTERFACE_VERSION, "6.0", 206): the
///   version of the device's application interface that this runtime
///   implements, which GetSdkVersion reports to applications, as the
///   device's own runtime does. It changes only with that interface.

#define VARNIX_VERSION_MAJOR 0
#define VARNIX_VERSION_MINOR 1
#define VARNIX_VERSION_PATCH 0
#define VARNIX_VERSION "0.1.0"
/// major * 10000 + minor * 100 + patch
#define VARNIX_VERSION_NUMBER (VARNIX_VERSION_MAJOR * 10000 + VARNIX_VERSION_MINOR * 100 + VARNIX_VERSION_PATCH)

#define VARNIX_INTERFACE_VERSION "6.0"
#define VARNIX_INTERFACE_VERSION_NUMBER 206

#endif
