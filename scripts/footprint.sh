#!/usr/bin/env bash
# Sizes of the runtime built at -Os (CMake's MinSizeRel): text, data and bss
# of each subsystem of the static library, the NMEA reader (libvarnix_gps.a,
# a library of its own), and varnix-position linked
# statically and stripped beside the same tool in plain C
# (bench/plain_position.c), for the host and for armhf (when the cross
# compiler arm-linux-gnueabihf-g++ is there). Then the C++ runtime check on
# each -Os library, and the device's packages (scripts/packages.sh armhf)
# when they are there: installed sizes and each stripped program.
#
#   scripts/footprint.sh [--table=FILE]
#
# Prints a table per target; with --table, appends the comparison rows for
# scripts/bench.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."

table=""
for arg in "$@"; do
  case "$arg" in
    --table=*) table="${arg#--table=}" ;;
    *) echo "usage: scripts/footprint.sh [--table=FILE]" >&2; exit 2 ;;
  esac
done

row() {  # operation kind runtime alternative value
  [ -n "$table" ] && printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$table"
  return 0
}

# subsystem of a library member, from where its source lies ("format.cpp.o"
# -> "base")
subsystem_of() {
  local source="${1%.o}"
  local found
  found="$(find sdk -name "$source" | head -1)"
  basename "$(dirname "$found")"
}

measure() {  # target-name toolchain-file-or-empty tool-prefix
  local name="$1" toolchain="$2" prefix="$3"
  local dir="build/footprint-$name"
  local configure=(-S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DVARNIX_BUILD_TESTS=OFF
    "-DCMAKE_EXE_LINKER_FLAGS=-static -s")
  [ -n "$toolchain" ] && configure+=(--toolchain "$toolchain")
  cmake "${configure[@]}" >/dev/null
  cmake --build "$dir" --target varnix varnix-position varnix_gps >/dev/null
  "${prefix}gcc" -Os -static -s -o "$dir/plain_position" bench/plain_position.c

  echo
  echo "### $name, -Os"
  echo
  echo "| Subsystem | text | data | bss |"
  echo "|---|---:|---:|---:|"
  "${prefix}size" "$dir/sdk/libvarnix.a" | awk 'NR > 1 {print $1, $2, $3, $6}' >"$dir/members.txt"
  local subsystems=() total_text=0 total_data=0 total_bss=0
  while read -r text data bss member; do
    echo "$(subsystem_of "$member") $text $data $bss"
  done <"$dir/members.txt" | sort | awk '
    { t[$1] += $2; d[$1] += $3; b[$1] += $4; if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 } }
    END {
      for (i = 0; i < n; i++) { s = order[i]; printf "| %s | %d | %d | %d |\n", s, t[s], d[s], b[s]; T += t[s]; D += d[s]; B += b[s] }
      printf "| **library** | **%d** | **%d** | **%d** |\n", T, D, B
      printf "%d %d %d\n", T, D, B > "/dev/stderr"
    }' 2>"$dir/total.txt"
  read -r total_text total_data total_bss <"$dir/total.txt"

  local gps_text gps_data gps_bss
  read -r gps_text gps_data gps_bss < <("${prefix}size" -t "$dir/sdk/gps/libvarnix_gps.a" | awk 'END {print $1, $2, $3}')
  echo
  echo "| NMEA reader, a library of its own | text | data | bss |"
  echo "|---|---:|---:|---:|"
  echo "| libvarnix_gps.a | $gps_text | $gps_data | $gps_bss |"
  if [ "$name" = armhf ]; then
    row "Footprint ($name, -Os): the NMEA reader, text + data" bytes "$((gps_text + gps_data))" "goal" "$((6 * 1024))"
  else
    row "Footprint ($name, -Os): the NMEA reader, text + data" bytes "$((gps_text + gps_data))" "-" "-"
  fi

  local tool_size plain_size
  tool_size="$(stat -c %s "$dir/bin/varnix-position")"
  plain_size="$(stat -c %s "$dir/plain_position")"
  echo
  echo "| Static, stripped program | file bytes | text | data | bss |"
  echo "|---|---:|---:|---:|---:|"
  "${prefix}size" "$dir/bin/varnix-position" "$dir/plain_position" | awk -v a="$tool_size" -v b="$plain_size" '
    NR == 2 { printf "| varnix-position | %d | %d | %d | %d |\n", a, $1, $2, $3 }
    NR == 3 { printf "| the same in plain C | %d | %d | %d | %d |\n", b, $1, $2, $3 }'

  row "Footprint ($name, -Os): varnix-position, static and stripped" bytes "$tool_size" "plain C" "$plain_size"
  row "Footprint ($name, -Os): the whole library, text + data" bytes "$((total_text + total_data))" "-" "-"

  echo
  scripts/check_cxx_runtime.sh "$dir/sdk/libvarnix.a" "$prefix" | sed 's/^/    /'
  scripts/check_cxx_runtime.sh "$dir/sdk/gps/libvarnix_gps.a" "$prefix" "$dir/sdk/libvarnix.a" | sed 's/^/    /'
}

# The device's image: the installed size of the armhf packages it takes
# (dpkg's Installed-Size: files rounded up to whole KiB, the manual pages and
# the copyright and changelog included), each stripped file as packed, and
# its text, data and bss, beside the goals of docs/performance.md. The
# packages are those of scripts/packages.sh armhf, built as Debian builds
# them (-O2, hardened, the shared library).
device_packages() {
  local dir="build/packages/armhf"
  echo
  echo "### The device's packages (armhf)"
  echo
  if ! ls "$dir"/libvarnix0_*_armhf.deb "$dir"/varnix-tools_*_armhf.deb >/dev/null 2>&1; then
    echo "(no packages in $dir: scripts/packages.sh armhf makes them)"
    return 0
  fi
  local files="$dir/footprint"
  rm -rf "$files" && mkdir -p "$files"
  echo "| Package | installed | .deb file |"
  echo "|---|---:|---:|"
  local total=0 deb size
  for deb in "$dir"/libvarnix0_*_armhf.deb "$dir"/varnix-tools_*_armhf.deb; do
    size="$(dpkg-deb -f "$deb" Installed-Size)"
    total=$((total + size))
    echo "| $(dpkg-deb -f "$deb" Package) | $size KiB | $(stat -c %s "$deb") bytes |"
    dpkg-deb -x "$deb" "$files"
  done
  echo "| **the device's image** | **$total KiB** | |"
  row "Footprint (armhf packages): libvarnix0 and varnix-tools installed" bytes "$((total * 1024))" "goal" "$((400 * 1024))"
  echo
  echo "| Stripped, as packed | file bytes | text | data | bss |"
  echo "|---|---:|---:|---:|---:|"
  local file
  for file in "$files"/usr/lib/arm-linux-gnueabihf/libvarnix.so.* "$files"/usr/bin/*; do
    [ -L "$file" ] && continue
    arm-linux-gnueabihf-size "$file" | awk -v name="$(basename "$file")" -v bytes="$(stat -c %s "$file")" \
      'NR == 2 { printf "| %s | %d | %d | %d | %d |\n", name, bytes, $1, $2, $3 }'
  done
  row "Footprint (armhf packages): varnix-position, stripped" bytes "$(stat -c %s "$files/usr/bin/varnix-position")" "goal" "$((16 * 1024))"
  row "Footprint (armhf packages): the shared library, stripped" bytes "$(stat -c %s "$files"/usr/lib/arm-linux-gnueabihf/libvarnix.so.0.*)" "goal" "$((128 * 1024))"
}

measure host "" ""
if command -v arm-linux-gnueabihf-g++ >/dev/null; then
  measure armhf "$PWD/cmake/toolchains/arm-linux-gnueabihf.cmake" arm-linux-gnueabihf-
else
  echo
  echo "(no arm-linux-gnueabihf-g++: the armhf sizes are left out)"
fi
device_packages
