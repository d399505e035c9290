#!/usr/bin/env bash
# The main job: builds the programs it runs, then runs the runtime on a
# simulated device in a temporary root and shows, section by section, what
# it does. The navigator simulator shows the device live in a browser: the
# script prints the address.
#
#   scripts/demo.sh                 install what is missing, build, run
#   scripts/demo.sh --bin-dir DIR   run the programs already built in DIR
#   scripts/demo.sh --watch         keep the device running, driven round the
#                                   town by examples/city_tour.cpp, until Ctrl-C
#   --port PORT                     the view's port (default: any free one)
#
# Every process it starts is stopped, and the root removed, at the end and
# on Ctrl-C. Exit status 0 when every step worked (with --watch: when the
# device ran until Ctrl-C); otherwise 1, after a line naming each step that
# did not.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
  echo "Usage: scripts/demo.sh [--bin-dir DIR] [--watch] [--port PORT]" >&2
  exit 2
}
bin=""
watch=0
view_port=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) [ -n "${2:-}" ] || usage; bin="$(cd "$2" && pwd)" || exit 2; shift 2 ;;
    --watch) watch=1; shift ;;
    --port) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; view_port=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$bin" ]; then
  source "$here/setup.sh"
  set +e
  if ! varnix_install_missing "${varnix_packages[@]}"; then
    echo "Failed steps: set-up (installing ${varnix_packages[*]})"
    exit 1
  fi
  cd "$here/.."
  echo "Building the programs (build/default) ..."
  configure_log="$(mktemp)"
  if ! cmake --preset default >"$configure_log" 2>&1; then
    cat "$configure_log"
    rm -f "$configure_log"
    echo "Failed steps: build"
    exit 1
  fi
  rm -f "$configure_log"
  if ! varnix_build --preset default --target demo-programs; then
    echo "Failed steps: build"
    exit 1
  fi
  bin="$PWD/build/default/bin"
fi

# Time allowed to each step; the blocking navigator calls would otherwise
# wait for ever on a navigator that is not there.
step_timeout=60

root="$(mktemp -d "${TMPDIR:-/tmp}/varnix-device-XXXXXX")"
export VARNIX_ROOT="$root"
started=()     # pids of the simulators, in start order
failed=()      # titles of the steps that did not work
running=""     # pid of the step being run
section_number=0

stop_process() {  # pid: SIGTERM, a bounded wait, SIGKILL; returns its status
  local pid=$1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

cleanup() {
  local i
  [ -n "$running" ] && stop_process "$running"
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_process "${started[i]}"; done
  started=()
  rm -rf "$root"
}
trap cleanup EXIT
trap 'echo; echo "Interrupted: stopping the simulated device"; exit 130' INT TERM

section() {
  section_number=$((section_number + 1))
  echo
  echo "== $section_number. $1"
}

# step TITLE COMMAND...: runs the command (bounded) and shows its output,
# indented; the output stays in $root/step.out. A failure is recorded under
# TITLE. The command runs in the background so that Ctrl-C reaches the
# script at once (its trap then stops the command too).
step() {
  local title=$1 status
  shift
  { printf '$'; printf ' %q' "$@"; echo; } | sed "s|$bin/||g"
  timeout "$step_timeout" "$@" >"$root/step.out" 2>&1 &
  running=$!
  wait "$running"
  status=$?
  running=""
  sed 's/^/    /' "$root/step.out"
  if [ "$status" -ne 0 ]; then
    echo "!! $title: failed (exit status $status)"
    failed+=("$title")
  fi
  return "$status"
}

fail() {  # title, reason
  echo "!! $1: $2"
  failed+=("$1")
}

# needs SERVICE TITLE: true when SERVICE is up; otherwise TITLE is recorded
# as failed without being run.
needs() {
  [[ " ${up[*]} " == *" $1 "* ]] && return 0
  fail "$2" "not run: $1 did not start"
  return 1
}

# ---------------------------------------------------------------------------
section "The simulated device in $root"
mkdir -p "$root"/var/run "$root"/mnt/flash/sysfile "$root"/mnt/sdcard/Simcity "$root"/mnt/sdcard/voices \
  "$root"/proc/morvantis "$root"/etc
# The platform driver's property files: one value per file.
for property in "modelid 400" "modelname Varnix QX 400" "shortname QX 400" "handsfree 1" \
  "lightsensor 1" "harddisk 0" "sdcard 1" "gyro 0"; do
  echo "${property#* }" >"$root/proc/morvantis/${property%% *}"
done
# A device with 64 MiB of memory, of which 12 MiB may still be committed.
printf 'MemTotal:          65536 kB\nMemFree:           20480 kB\nCached:             8192 kB\nCommitLimit:       32768 kB\nCommitted_AS:      20480 kB\n' \
  >"$root/proc/meminfo"
echo "4.12.003" >"$root/etc/version"
# The boot loader version file: exactly 16 bytes.
{ printf '5.18'; head -c 12 /dev/zero; } >"$root/mnt/flash/sysfile/bootver"
# One map on the card, marked by its MAPINFO.DAT.
echo "Simcity street map" >"$root/mnt/sdcard/Simcity/MAPINFO.DAT"
(cd "$root" && find . -type f | sort | sed 's|^\./|    /|')

# ---------------------------------------------------------------------------
section "Starting the device's services: navigator (with the GPS feed and the view), launcher"
# The navigator writes the GPS feed from its own car, so the feed and the
# navigator's position agree; without it, varnix-gpssim drives the feed.
"$bin/varnix-navsim" --http "$view_port" --gps-feed --gps-rate 5 >"$root/navsim.log" 2>&1 &
started+=($!)
names=(varnix-navsim)
"$bin/varnix-launcherd" --child-output /var/run/children.log >"$root/launcherd.log" 2>&1 &
started+=($!)
names+=(varnix-launcherd)
up=()  # the services that started
service_ready() {  # name, pid, what it says once ready: waits up to 10 s
  local log="$root/${1#varnix-}.log"
  for _ in $(seq 100); do
    if grep -q "$3" "$log"; then
      up+=("$1")
      grep "^varnix" "$log" | sed "s|$root||; s|^|    |"
      return 0
    fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  fail "$1" "did not start: $(cat "$log")"
}
service_ready varnix-navsim "${started[0]}" "serving"
service_ready varnix-launcherd "${started[1]}" "listening on"
if [[ " ${up[*]} " == *" varnix-navsim "* ]]; then
  up+=("GPS feed")
  view="$(grep -o 'http://[^ ]*' "$root/navsim.log" | head -n1)"
  echo "The simulated device, live in a browser: $view"
else
  "$bin/varnix-gpssim" --rate 5 >"$root/gpssim.log" 2>&1 &
  started+=($!)
  names+=(varnix-gpssim)
  service_ready varnix-gpssim "${started[2]}" "writing" && up+=("GPS feed")
fi

# The position service: the one reader of the feed, for every application.
if [[ " ${up[*]} " == *" GPS feed "* ]]; then
  "$bin/varnix-positiond" >"$root/positiond.log" 2>&1 &
  started+=($!)
  names+=(varnix-positiond)
  service_ready varnix-positiond "$!" "serving"
fi

# The traffic monitor beside everything that follows; its transcript is shown
# at the end.
"$bin/varnix-monitor" >"$root/monitor.out" 2>"$root/monitor.log" &
monitor=$!
started+=($monitor)
service_ready varnix-monitor "$monitor" "watching"

if [ "$watch" = 1 ]; then
  section "Watching: examples/city_tour.cpp drives the device round the town until Ctrl-C"
  needs varnix-navsim "city tour" || exit 1
  trap 'echo; echo "Stopping the simulated device"; exit 0' INT TERM
  "$bin/example-city-tour" 0 8 > >(sed -u 's/^/    /') 2>&1 &
  running=$!
  echo "Open $view in a browser; Ctrl-C stops the simulated device."
  # The device's controls: the page's, and the same from another terminal.
  echo "Drive it from the page's controls, or from another terminal:"
  for words in "car --speed 80" "car --teleport-address Simcity 'Mill Road' 40" "clock --scale 10" \
    "gps --lost" "card --remove" "battery --level 20" "navigator --delay 2000" "state"; do
    echo "    VARNIX_ROOT=$root $bin/varnix-device $words"
  done
  wait "${started[0]}"
  echo "!! varnix-navsim ended: $(tail -n 3 "$root/navsim.log")"
  exit 1
fi

# ---------------------------------------------------------------------------
section "GPS feed: varnix-position prints one fresh chunk"
needs "GPS feed" "varnix-position" && step "varnix-position" "$bin/varnix-position" &&
  { grep -Eq '\$GP(RMC|GGA),' "$root/step.out" || fail "varnix-position" "no NMEA sentence in its output"; }

# ---------------------------------------------------------------------------
section "Positions for every application: the position service (examples/position_log.cpp)"
needs varnix-positiond "position service" && step "position service" "$bin/example-position-log" 3 &&
  { [ "$(grep -c ' mode ' "$root/step.out")" -eq 3 ] || fail "position service" "not three fixes in its output"; }

# ---------------------------------------------------------------------------
section "Navigator calls, blocking, with their error handling (examples/navigator_calls.cpp)"
if needs varnix-navsim "navigator calls"; then
  step "navigator calls" "$bin/example-navigator-calls"
  echo "The same calls from the command line, one line of JSON each:"
  step "varnix-call" "$bin/varnix-call" GetApplicationVersionV01
fi

# ---------------------------------------------------------------------------
section "A call in two halves while the application works (examples/call_halves.cpp)"
needs varnix-navsim "send and receive halves" && step "send and receive halves" "$bin/example-call-halves"

# ---------------------------------------------------------------------------
section "An incoming call accepted through the pump and answered (examples/incoming_calls.cpp)"
"$bin/example-incoming-calls" serve demoapp 3 >"$root/serve.log" 2>&1 &
serving=$!
serve=${#started[@]}
started+=($serving)
step "incoming call: Greet" "$bin/example-incoming-calls" call demoapp Greet "simulated device"
step "incoming call: Add" "$bin/example-incoming-calls" call demoapp Add 20 22
echo "Any service from the command line, with varnix-call --to:"
step "varnix-call --to" "$bin/varnix-call" --timeout 10 --to demoapp Greet "command line"
if wait "$serving"; then
  echo "What the application that accepted the calls printed:"
  sed 's/^/    /' "$root/serve.log"
else
  fail "incoming-call server" "ended with an error: $(cat "$root/serve.log")"
fi
unset "started[$serve]"

# ---------------------------------------------------------------------------
section "One epoll loop: calls served, navigator calls, a timer and SIGTERM (examples/event_loop.cpp)"
if needs varnix-navsim "event loop"; then
  "$bin/example-event-loop" >"$root/loop.log" 2>&1 &
  started+=($!)
  loop_index=$((${#started[@]} - 1))
  # until_logged PATTERN COUNT: waits (at most 10 s) for COUNT lines of the
  # loop's log to match PATTERN.
  until_logged() {
    for _ in $(seq 100); do
      [ "$(grep -c "$1" "$root/loop.log")" -ge "$2" ] && return 0
      sleep 0.1
    done
    return 1
  }
  if until_logged '^Serving' 1; then
    step "event loop: a call served" "$bin/example-incoming-calls" call eventloop Greet "event loop"
    until_logged '^tick' 3 || fail "event loop" "fewer than three position replies in 10 s"
  else
    fail "event loop" "did not start"
  fi
  echo "SIGTERM to the loop; what it printed:"
  stop_process "${started[loop_index]}"
  status=$?
  sed 's/^/    /' "$root/loop.log"
  [ "$status" -eq 0 ] || fail "event loop" "ended with status $status"
  unset "started[loop_index]"
fi

# ---------------------------------------------------------------------------
section "Instance registry: master, helper through the launcher, reaped (examples/process_registry.cpp)"
if needs varnix-launcherd "instance registry"; then
  step "instance registry" "$bin/example-process-registry"
  echo "What the helper printed (the launcher's child output, /var/run/children.log):"
  sed 's/^/    /' "$root/var/run/children.log" 2>/dev/null
fi

# ---------------------------------------------------------------------------
section "Device information (examples/device_info.cpp)"
step "device information" "$bin/example-device-info"

# ---------------------------------------------------------------------------
section "Storage: the file manager and the current map (examples/current_map.cpp)"
step "current map" "$bin/example-current-map"

# ---------------------------------------------------------------------------
section "Driving the device round the town, as the view shows it (examples/city_tour.cpp)"
needs varnix-navsim "city tour" && step "city tour" "$bin/example-city-tour" 1 0
[ -n "${view:-}" ] && echo "The view's state as JSON: ${view}state"

# ---------------------------------------------------------------------------
section "What varnix-monitor saw of the calls (first lines of its transcript)"
if needs varnix-monitor "varnix-monitor"; then
  stop_process "$monitor"
  sed -n '1,8p' "$root/monitor.out" | cut -c1-220 | sed 's/^/    /'
  echo "    ... $(wc -l <"$root/monitor.out") exchanges in all"
  sed "s|$root||" "$root/monitor.log" | sed 's/^/    /'
  grep -q ' -> demoapp .* = 0 ' "$root/monitor.out" ||
    fail "varnix-monitor" "the calls to demoapp are missing from its transcript"
  if [[ " ${up[*]} " == *" varnix-navsim "* ]] && ! grep -q 'GetCurrentPositionV01() = 0' "$root/monitor.out"; then
    fail "varnix-monitor" "the navigator's calls are missing from its transcript"
  fi
fi

# ---------------------------------------------------------------------------
section "Stopping the device's services"
for ((i = ${#names[@]} - 1; i >= 0; i--)); do
  stop_process "${started[i]}"
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "    ${names[i]} stopped"
  elif [[ " ${up[*]} " == *" ${names[i]} "* ]]; then
    fail "${names[i]}" "ended with status $status"
    sed 's/^/    /' "$root/${names[i]#varnix-}.log"
  fi
done
started=()

echo
if [ ${#failed[@]} -eq 0 ]; then
  echo "Every step worked."
  exit 0
fi
echo "Failed steps: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
exit 1
