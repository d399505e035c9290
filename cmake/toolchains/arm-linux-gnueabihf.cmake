# Cross build for the device: 32-bit ARM, hard-float, Debian's
# g++-arm-linux-gnueabihf. Programs built with it run on the desktop under
# qemu-arm (Debian's qemu-user), which CTest uses as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries, headers and packages are looked for only below the target's
# roots, never among the desktop's own. The prefixes named in
# CMAKE_PREFIX_PATH (the variable or the environment's) are roots of the
# target too: that is where a runtime built for it is installed, and
# find_package(Varnix) with -DCMAKE_PREFIX_PATH=PREFIX finds it there as in
# a native build. The last root is the machine's own: Debian installs the
# armhf packages of a multiarch system (libvarnix-dev:armhf beside the
# desktop's libvarnix-dev) below /usr/lib/arm-linux-gnueabihf/, the
# compiler's library architecture, where only the target's files lie, and
# their headers below /usr/include. This file is installed by
# libvarnix-dev, in /usr/share/varnix/toolchains/.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" environment_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${environment_prefixes})
  unset(environment_prefixes)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulated programs take their C and C++ libraries from the cross
# compiler's root, the one they were linked against, with its own loader. A
# machine that also has Debian's armhf libraries (multiarch: libc6:armhf,
# brought by any armhf package) lists them in its loader cache, and a loader
# of one build with a C library of another crashes in a forked child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
  -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
