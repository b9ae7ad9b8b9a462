#!/usr/bin/env bash
# Where the notes land under a Wayland compositor: weston's headless back end (pixman, so that
# it can be photographed), without and with XWayland, against the reference portal's demo data.
# For each case it prints where Qt says the notes are (bench's wayland_notes probe) and where
# they really are: the rectangle of each note's colour in a screenshot of the compositor, with
# the count of its pixels (a note that another covers has fewer). The agent itself is then
# started in the two cases it can meet, its tray icon activated through a StatusNotifierWatcher
# of our own, and photographed with its notes open.
#
#   bench/wayland-notes.sh [OUT_DIR]
#
# Installs weston, xwayland and qt6-wayland itself; needs python3-dbusmock, ImageMagick
# and a build with -DZELVO_BUILD_BENCH=ON (targets ZelvoPop, zelvo-demo-settings, portal-sim,
# wayland_notes). Screenshots go to OUT_DIR (default: build/wayland-notes) as wayland-*.png.
set -euo pipefail
# The compositor and its X server are needed here only, not by the agent's build or tests.
if [ -z "${ZELVO_WAYLAND_NOTES_ALONE:-}" ]; then
  bash "$(dirname "$0")/../scripts/install-deps" weston xwayland qt6-wayland iproute2 util-linux
fi
# XWayland takes the first free display number and listens on an abstract socket as well, where
# any X client of the machine would find it: the whole run gets a /tmp and a network of its own
# (loopback only), so that it neither takes nor answers anyone else's display.
if [ -z "${ZELVO_WAYLAND_NOTES_ALONE:-}" ]; then
  userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  exec unshare "${userns[@]}" --mount --net env ZELVO_WAYLAND_NOTES_ALONE=1 \
    bash -c 'ip link set lo up && mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && exec bash "$0" "$@"' "$0" "$@"
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVO_BUILD_DIR:-$top/build}
out=$(mkdir -p "${1:-$build/wayland-notes}" && cd "${1:-$build/wayland-notes}" && pwd)
probe=$build/bench/wayland_notes
agent=$build/src/ZelvoPop
for f in "$probe" "$agent" "$build/src/zelvo-demo-settings" "$build/portal-sim/portal-sim"; do
  [ -x "$f" ] || { echo "missing $f: build with -DZELVO_BUILD_BENCH=ON" >&2; exit 1; }
done

work=$(mktemp -d)
pids=() # newest first
stop_all() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  stop_all
  [ -n "${portal_pid:-}" ] && kill "$portal_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
started() { pids=("$1" "${pids[@]}"); }

# The reference portal with its demo data, and settings that log the demo user in.
"$build/portal-sim/portal-sim" --demo --port 0 --base /zelvo >"$work/portal.out" 2>&1 &
portal_pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/portal.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || { cat "$work/portal.out" >&2; exit 1; }
printf '%s\n' demo | "$build/src/zelvo-demo-settings" "$work/ZelvoPop.ini" "http://127.0.0.1:$port/zelvo" demo
echo "reference portal on port $port"

# weston, a session bus with a tray watcher and a notification service; XWayland on request.
start_desktop() { # name xwayland(0|1)
  local name=$1 xwayland=$2
  export XDG_RUNTIME_DIR=$work/run-$name
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  local socket=zelvo-$name-$$ args=(--backend=headless-backend.so --use-pixman --width=1280 --height=800
                                     --debug --idle-time=0)
  [ "$xwayland" = 1 ] && args+=(--xwayland)
  weston "${args[@]}" --socket="$socket" --log="$work/weston-$name.log" &
  started $!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
  export WAYLAND_DISPLAY=$socket
  unset DISPLAY QT_QPA_PLATFORM
  if [ "$xwayland" = 1 ]; then
    for _ in $(seq 100); do
      DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston-$name.log")
      [ -n "$DISPLAY" ] && break
      sleep 0.1
    done
    export DISPLAY
  fi
  # The desktop shell's panel and background first.
  sleep 2
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus")
  started "$(echo "$bus" | sed -n 2p)"
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  /usr/bin/python3 -m dbusmock --session -l "$work/watcher-$name.log" org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher >/dev/null 2>&1 &
  started $!
  /usr/bin/python3 -m dbusmock --session -l "$work/notify-$name.log" -t notification_daemon >/dev/null 2>&1 &
  started $!
  for _ in $(seq 100); do
    gdbus introspect --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher >/dev/null 2>&1 &&
      gdbus introspect --session -d org.freedesktop.Notifications -o /org/freedesktop/Notifications \
        >/dev/null 2>&1 && break
    sleep 0.1
  done
  local mock=(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher)
  "${mock[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher \
    RegisterStatusNotifierItem s '' '' >/dev/null
  "${mock[@]}" -m org.freedesktop.DBus.Mock.AddProperty org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered '<true>' >/dev/null
  "${mock[@]}" -m org.freedesktop.DBus.Mock.AddProperty org.kde.StatusNotifierWatcher ProtocolVersion '<0>' >/dev/null
  "${mock[@]}" -m org.freedesktop.DBus.Mock.AddProperty org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems '<@as []>' >/dev/null
}

screenshot() { # file
  local dir=$work/shot
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && weston-screenshooter)
  mv "$dir"/*.png "$1"
}

# Each note's colour in the screenshot: its bounding rectangle and its pixel count.
colours() { # file
  local kind colour
  for kind in mail:#ff00ff schedule:#00ffff message:#ffff00 approval:#00ff00; do
    colour=${kind#*:}
    local box count
    box=$(convert "$1" -alpha off -fill black +opaque "$colour" -fill white -opaque "$colour" -format '%@' info: 2>/dev/null || true)
    count=$(convert "$1" -alpha off -fill black +opaque "$colour" -fill white -opaque "$colour" \
      -format '%[fx:round(mean*w*h)]' info:)
    printf '  %-9s %-18s %6s px of its colour\n' "${kind%%:*}" "${box:-none}" "$count"
  done
}

run_probe() { # case "mode [open]" [platform]
  local name=$1 mode=$2 platform=${3:-}
  mkfifo "$work/in-$name"
  if [ -n "$platform" ]; then
    QT_QPA_PLATFORM=$platform "$probe" "$work/ZelvoPop.ini" $mode <"$work/in-$name" >"$work/probe-$name.out" \
      2>"$work/probe-$name.err" &
  else
    "$probe" "$work/ZelvoPop.ini" $mode <"$work/in-$name" >"$work/probe-$name.out" 2>"$work/probe-$name.err" &
  fi
  local pid=$!
  exec 7>"$work/in-$name"
  for _ in $(seq 300); do grep -q READY "$work/probe-$name.out" && break; sleep 0.1; done
  echo "== $name (probe, $mode)"
  grep -v READY "$work/probe-$name.out" | sed 's/^/  /'
  screenshot "$out/wayland-$name.png"
  echo "  on screen ($out/wayland-$name.png):"
  colours "$out/wayland-$name.png"
  grep -h 'ZelvoPop:' "$work/probe-$name.err" | sed 's/^/  stderr: /' || true
  exec 7>&-
  wait "$pid" || true
}

run_agent() { # desktop
  local desktop=$1 name=$1-agent
  local watcher=$work/watcher-$desktop.log notices=$work/notify-$desktop.log
  local seen shown
  seen=$(wc -l <"$watcher")
  shown=$(wc -l <"$notices")
  cp "$work/ZelvoPop.ini" "$build/src/ZelvoPop.ini"
  "$agent" >"$work/agent-$name.out" 2>&1 &
  local pid=$!
  local item=
  for _ in $(seq 100); do
    item=$(tail -n +$((seen + 1)) "$watcher" | sed -n 's/.*RegisterStatusNotifierItem "\([^"]*\)".*/\1/p' | tail -1)
    [ -n "$item" ] && break
    sleep 0.1
  done
  # The first poll after the login announces the demo's items; a click opens them.
  sleep 4
  echo "== $name (tray item ${item:-none})"
  if [ -n "$item" ]; then
    gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
  fi
  sleep 2
  screenshot "$out/wayland-$name.png"
  echo "  on screen ($out/wayland-$name.png):"
  colours "$out/wayland-$name.png"
  grep -h 'ZelvoPop:' "$work/agent-$name.out" | sed 's/^/  stderr: /' || true
  tail -n +$((shown + 1)) "$notices" | grep 'Notify' | sed 's/^/  notification: /' || true
  kill "$pid" 2>/dev/null
  wait "$pid" || true
  rm -f "$build/src/ZelvoPop.ini"
}

start_desktop pure 0
run_probe pure-separate separate
run_probe pure-gathered auto
run_probe pure-open "auto open"
run_agent pure
stop_all

start_desktop xwayland 1
# X11 through XWayland, as on GNOME and Plasma; then the agent's own choice on weston.
run_probe xwayland-x11 separate xcb
run_agent xwayland
stop_all
