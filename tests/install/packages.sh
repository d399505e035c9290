#!/usr/bin/env bash
# The packages of scripts/packages.sh as a Debian user and an application
# developer for the device take them. It installs packages on this machine
# (CI runs it as root, after scripts/packages.sh) and removes Varnix's again
# on the way out.
#
#  1. The desktop's packages installed: every program they put in /usr/bin
#     has its manual page, and answers --help with a text whose every
#     option its page names (the page is made from that text); a program
#     without options (varnix-position) says so on its page.
#  2. The test kit's example application (libvarnix-testing-dev) is built
#     from where the package put it and its tests run on the installed
#     simulators.
#     A cross build for the device with only the desktop's development
#     package installed does not take it.
#  3. The device section of docs/getting-started.md, its commands read from
#     the page and run as written (getting_started_device.cmake): the
#     device's development package installed beside the desktop's, the
#     page's application built with the installed toolchain file in a
#     directory outside any source tree, and run under qemu-arm against the
#     desktop's varnix-navsim.
#  4. The kit's example application built for the device from the device's
#     development package, and its desktop tests run on that build: the
#     kit runs it under qemu-arm, as the installed toolchain file names it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/setup.sh"
cd "$here/../.."

host="$(dpkg --print-architecture)"
packages="$PWD/build/packages"
varnix_install_missing man-db

# Every package built, by name; purged at the end, whatever happens.
mapfile -t names < <(ls "$packages"/*/*.deb | grep -v -- -dbgsym_ | xargs -n1 basename |
  sed -E 's/^([^_]+)_[^_]+_([^.]+)\.deb$/\1:\2/' | sort -u)
work="$(mktemp -d)"
trap 'dpkg --purge "${names[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

echo "Installing the packages of $host ..."
mapfile -t host_debs < <(ls "$packages/$host"/*.deb | grep -v -- -dbgsym_)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${host_debs[@]}" >/dev/null

echo "Every program's --help and manual page ..."
mkdir -p "$work/root"
failures=0
mapfile -t programs < <(dpkg -L varnix-tools varnix-simulators | grep '^/usr/bin/' | sort)
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  if ! page="$(MANWIDTH=2000 man -E ascii -P cat "$name" 2>/dev/null)" || [[ "$page" != *NAME* ]]; then
    echo "  $name: no manual page"; failures=$((failures + 1)); continue
  fi
  # Below an empty root, a program that takes no options finds nothing to
  # read and ends at once.
  help="$(VARNIX_ROOT="$work/root" timeout 10 "$program" --help 2>&1)" || true
  if [[ "$help" != Usage:* ]]; then
    if [[ "$page" == *"takes no arguments"* ]]; then
      echo "  $name: no options; its page says so"
    else
      echo "  $name: no --help, and its page does not say it takes no arguments"; failures=$((failures + 1))
    fi
    continue
  fi
  missing=()
  for option in $(grep -o -E -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    [[ "$page" == *"$option"* ]] || missing+=("$option")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "  $name: its page lacks ${missing[*]}"; failures=$((failures + 1))
  else
    echo "  $name: --help and its page name the same $(grep -o -E -- '--[a-z][a-z-]*' <<<"$help" | sort -u | wc -l) options"
  fi
done
[ ${#programs[@]} -ge 6 ] || { echo "  only ${#programs[@]} programs installed"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || { echo "$failures programs without a fitting manual page" >&2; exit 1; }

echo "The test kit's example application and its tests, from the installed packages ..."
example=/usr/share/doc/libvarnix-testing-dev/examples/testing
cmake -S "$example" -B "$work/speed-warner" -G Ninja >"$work/speed-warner.log" 2>&1 &&
  cmake --build "$work/speed-warner" >>"$work/speed-warner.log" 2>&1 &&
  ctest --test-dir "$work/speed-warner" --output-on-failure >>"$work/speed-warner.log" 2>&1 ||
  { cat "$work/speed-warner.log" >&2; echo "  the kit's example failed" >&2; exit 1; }
echo "  $(grep -E -o '[0-9]+ tests? failed out of [0-9]+' "$work/speed-warner.log" | tail -n 1)"

echo "A cross build does not take the desktop's development package for the device's ..."
mkdir -p "$work/cross"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(Cross LANGUAGES CXX)\nfind_package(Varnix REQUIRED)\n' \
  >"$work/cross/CMakeLists.txt"
if cmake -S "$work/cross" -B "$work/cross/build" \
    -DCMAKE_TOOLCHAIN_FILE=/usr/share/varnix/toolchains/arm-linux-gnueabihf.cmake >"$work/cross/log" 2>&1; then
  echo "  the cross build found a Varnix package, with only the desktop's installed" >&2
  exit 1
fi
grep -q 'Could not find a package configuration file provided by "Varnix"' "$work/cross/log"
echo "  not found, as it should be"

echo "The device section of docs/getting-started.md, from the packages alone ..."
cmake -DPAGE="$PWD/docs/getting-started.md" "-DSECTION=The same application on the device" \
  -DPACKAGES="$packages" -DWORK="$work/getting-started" -DSECONDS=600 \
  -P tests/install/getting_started_device.cmake
echo "  done"

echo "The kit's example application built for the device, its tests run on it under qemu-arm ..."
cmake -S "$example" -B "$work/speed-warner-armhf" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=/usr/share/varnix/toolchains/arm-linux-gnueabihf.cmake >"$work/speed-warner-armhf.log" 2>&1 &&
  cmake --build "$work/speed-warner-armhf" --target speed-warner >>"$work/speed-warner-armhf.log" 2>&1 &&
  SPEED_WARNER="$work/speed-warner-armhf/speed-warner" \
    ctest --test-dir "$work/speed-warner" --output-on-failure >>"$work/speed-warner-armhf.log" 2>&1 ||
  { cat "$work/speed-warner-armhf.log" >&2; echo "  the kit's example under qemu-arm failed" >&2; exit 1; }
echo "  $(grep -E -o '[0-9]+ tests? failed out of [0-9]+' "$work/speed-warner-armhf.log" | tail -n 1)"
