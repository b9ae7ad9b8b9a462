#!/usr/bin/env bash
# What the command line costs against a running agent: RUNS runs (default 50) each of
# `ZelvoPop --status --json` (properties only) and `ZelvoPop --check` (one poll of the
# reference portal's demo data), on a private session bus, the agent headless. Prints the
# median and the slowest wall time of one run in milliseconds, process start included.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVO_BUILD_DIR:-$top/build}
runs=${RUNS:-50}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A bus of our own without service files, so that nothing of the desktop starts on it.
cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.out" &
pids=($! "${pids[@]}")
for _ in $(seq 50); do [ -s "$work/bus.out" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus.out")

"$build/portal-sim/portal-sim" --demo --port 0 --base /zelvo >"$work/portal.out" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/portal.out")
  [ -n "$port" ] && break
  sleep 0.1
done
url="http://127.0.0.1:$port/zelvo"

cp "$build/src/ZelvoPop" "$work/ZelvoPop"
printf '%s\n' demo | "$build/src/zelvo-demo-settings" "$work/ZelvoPop.ini" "$url" demo >/dev/null
export XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen
"$work/ZelvoPop" >/dev/null 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 300); do
  "$work/ZelvoPop" --status --json 2>/dev/null | grep -q '"loggedIn":true' && break
  sleep 0.1
done

measure() {
  local name=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$work/ZelvoPop" "$@" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" '
    { t[NR] = $1 }
    END { printf "%-18s runs %d  median %.1f ms  slowest %.1f ms\n", name, NR, t[int((NR + 1) / 2)] / 1000, t[NR] / 1000 }'
}
measure "--status --json" --status --json
measure "--check" --check
