#!/usr/bin/env bash
# Builds the Debian packages (debian/) for the desktop and for the device,
# the Debian way (dpkg-buildpackage, debhelper; the device's cross-built
# with -a armhf), and checks every package with lintian: an error or a
# warning fails.
#
#   scripts/packages.sh [ARCH ...]    default: this machine's architecture, then armhf
#
# Each architecture is built from a copy of the tree in build/packages/ARCH/
# (the tree itself stays clean), and its packages are left there. The
# suite is not run again (it ran before: scripts/test.sh). See
# docs/building.md, "Packages".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/setup.sh"
cd "$here/.."

host="$(dpkg --print-architecture)"
architectures=("$@")
[ ${#architectures[@]} -eq 0 ] && architectures=("$host" armhf)

varnix_install_missing "${varnix_packages[@]}" "${varnix_packaging_packages[@]}"
version="$(dpkg-parsechangelog -S Version)"

for arch in "${architectures[@]}"; do
  options=(-b -us -uc -J)
  if [ "$arch" != "$host" ]; then
    varnix_add_architecture "$arch"
    varnix_install_missing "${varnix_cross_packages[@]}" "${varnix_emulator_packages[@]}" \
      "${varnix_device_library_packages[@]}"
    options+=(-a "$arch" -Pcross,nocheck)
  fi
  out="build/packages/$arch"
  echo "Building the packages for $arch in $out ..."
  rm -rf "$out"
  mkdir -p "$out/varnix-$version"
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$out/varnix-$version"
  if ! (cd "$out/varnix-$version" && DEB_BUILD_OPTIONS="nocheck" dpkg-buildpackage "${options[@]}") >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log"
    echo "The packages for $arch did not build; the whole log is $out/build.log" >&2
    exit 1
  fi
  rm -rf "$out/varnix-$version"
  (cd "$out" && ls -1 -- *.deb | sed 's/^/  /')
  echo "Checking them with lintian ..."
  lintian --fail-on error,warning --display-info "$out/varnix_${version}_$arch.changes"
done
