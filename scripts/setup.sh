#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the runtime.
# Sourced by the other scripts; safe to run again (it installs only what is
# missing).
set -euo pipefail

varnix_packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev)
# varnix-navsim's view, built with the tree: the HTTP server and JSON; and
# the XML library with which its control model reads recorded drives (GPX).
varnix_view_packages=(libcpp-httplib-dev nlohmann-json3-dev libxml2-dev)
varnix_packages+=("${varnix_view_packages[@]}")
# The view's page test (scripts/test.sh): Debian's Chromium, run headless.
# dbus-x11 is the session bus its libraries ask for: without it apt takes
# dbus-user-session, which brings systemd onto the machine.
varnix_browser_packages=(chromium dbus-x11)
# The fuzz targets (scripts/fuzz.sh): Debian's clang with libFuzzer and the
# sanitizer runtimes.
varnix_fuzz_packages=(clang libclang-rt-14-dev)
# The memory check of the suite (scripts/valgrind.sh).
varnix_valgrind_packages=(valgrind python3)
# scripts/bench.sh only: Google Benchmark, strace for the system-call counts,
# and the cross compiler for the device's footprint.
# gpsd-tools brings the libraries of gpsdecode, the point of comparison of
# varnix-gps (varnix_fetch_gpsdecode below).
varnix_bench_packages=(libbenchmark-dev strace gpsd-tools)
varnix_cross_packages=(g++-arm-linux-gnueabihf)
# The device build's tests: the emulator that runs them (with the cross
# compiler above).
varnix_emulator_packages=(qemu-user)
# The device's own libraries from Debian's armhf packages, installed beside
# the desktop's (multiarch, varnix_add_architecture armhf): what the
# device's packages are built against (scripts/packages.sh) and what an
# application built from them runs with under the emulator.
varnix_device_library_packages=(libstdc++6:armhf)
# The reference built from the headers (the docs target).
varnix_docs_packages=(doxygen)
# The Debian packages (scripts/packages.sh): debhelper, help2man for the
# manual pages, lintian to check them.
varnix_packaging_packages=(dpkg-dev debhelper help2man lintian)

# varnix_root WHAT COMMAND: sets varnix_sudo to how a command is run as
# root: itself as root, otherwise through sudo. Without either it says what
# Varnix needs (WHAT) and the COMMAND to run as root, and fails.
varnix_root() {
  varnix_sudo=""
  [ "$(id -u)" -eq 0 ] && return 0
  if command -v sudo >/dev/null 2>&1; then
    varnix_sudo="sudo"
    return 0
  fi
  echo "$1" >&2
  echo "That needs root, and there is no sudo here. Run as root:" >&2
  echo "    $2" >&2
  echo "then run this command again as yourself." >&2
  return 1
}

# Installs the packages given that are missing, as root (varnix_root).
# Progress goes to standard output, one line a step.
varnix_install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  varnix_root "Varnix needs these Debian packages: ${missing[*]}" \
    "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" || return 1
  local sudo="$varnix_sudo"
  echo "Installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
  echo "  updating the package lists (apt-get update) ..."
  $sudo apt-get update -qq || return 1
  # apt-get's own lines, cut to one per package: "  unpacking X", "  setting up X".
  # What a package only recommends (for chromium: avahi-daemon, udev, ...)
  # is not needed to build and test, and is left out.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" 2>&1 |
    sed -u -n -E 's/^(Unpacking|Setting up) ([^ ]+).*/  \L\1\E \2/p'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "  done"
}

# varnix_add_architecture ARCH: lets dpkg install Debian's packages of ARCH
# beside this machine's own (multiarch), as root (varnix_root); the next
# varnix_install_missing then fetches their lists.
varnix_add_architecture() {
  local arch="$1"
  [ "$(dpkg --print-architecture)" = "$arch" ] && return 0
  dpkg --print-foreign-architectures | grep -qx -- "$arch" && return 0
  varnix_root "Varnix needs Debian's $arch packages beside this machine's." "dpkg --add-architecture $arch" ||
    return 1
  echo "Letting dpkg install $arch packages beside this machine's (dpkg --add-architecture $arch)"
  $varnix_sudo dpkg --add-architecture "$arch"
}

# varnix_build ARGS...: cmake --build with the given arguments, showing one
# progress line per tenth of the work ("  building: 40% (52 of 130)"); the
# whole output is shown only when the build fails.
varnix_build() {
  local log status
  log="$(mktemp)"
  { local built=0; cmake --build "$@" 2>&1 || built=$?; echo "$built" >"$log.status"; } | tee "$log" |
    awk -F'[][/]' '/^\[[0-9]+\/[0-9]+\]/ { done = $2; total = $3; step = int(done * 10 / total);
      if (step > shown || done == total) { shown = step; printf "  building: %d%% (%d of %d)\n", done * 100 / total, done, total; fflush() } }'
  status="$(cat "$log.status")"
  [ "$status" -ne 0 ] && cat "$log"
  rm -f "$log" "$log.status"
  return "$status"
}

# varnix_fetch_gpsdecode DIR: prints the path of Debian's gpsdecode, run by
# scripts/bench.sh as a black box beside varnix-gps: the one on the search
# path, else the program alone taken from Debian's gpsd-clients package
# (apt-get download, unpacked into DIR). Installing gpsd-clients would bring
# its Python clients' 62 packages (matplotlib, scipy, GTK); gpsdecode itself
# needs only the libraries of gpsd-tools. Fails quietly when neither works.
varnix_fetch_gpsdecode() {
  local dir="$1"
  if command -v gpsdecode >/dev/null 2>&1; then
    command -v gpsdecode
    return 0
  fi
  if [ ! -x "$dir/usr/bin/gpsdecode" ]; then
    mkdir -p "$dir" || return 1
    (cd "$dir" && apt-get download -qq gpsd-clients >/dev/null 2>&1 && dpkg-deb -x gpsd-clients_*.deb .) || return 1
  fi
  [ -x "$dir/usr/bin/gpsdecode" ] && echo "$dir/usr/bin/gpsdecode"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  varnix_install_missing "${varnix_packages[@]}"
fi
