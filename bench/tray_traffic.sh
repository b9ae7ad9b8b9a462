#!/usr/bin/env bash
# D-Bus traffic of the tray icon during a minute of alarm in a StatusNotifier panel, before
# (QSystemTrayIcon's own item, mode "qt") and after (the agent's TrayHost, mode "ours").
# Each run has a session bus of its own (dbus-run-session) and an X server of its own (Xvfb),
# so that Qt takes the platform it takes on a desktop. dbus-monitor records every message;
# counted are those between the two marks of tray_traffic, without the bus daemon's own.
# Usage: bench/tray_traffic.sh [build dir] [seconds, default 60]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
prog=$(cd "$build" && pwd)/bench/tray_traffic
[ -x "$prog" ] || { echo "build the tray_traffic target first (cmake -DZELVO_BUILD_BENCH=ON)" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1

count() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
little = data[:4] == b'\xd4\xc3\xb2\xa1'
e = '<' if little else '>'
pos, counting, msgs, size = 24, False, 0, 0
kinds = {}
def fields(m):
    end = '<' if m[0:1] == b'l' else '>'
    flen = struct.unpack(end + 'I', m[12:16])[0]
    p, stop, out = 16, 16 + flen, {}
    while p < stop:
        p = (p + 7) & ~7
        code = m[p]; slen = m[p + 1]; sig = m[p + 2:p + 2 + slen].decode(); p += 3 + slen
        if sig in ('s', 'o'):
            p = (p + 3) & ~3
            n = struct.unpack(end + 'I', m[p:p + 4])[0]
            out[code] = m[p + 4:p + 4 + n].decode('utf-8', 'replace'); p += 5 + n
        elif sig == 'g':
            n = m[p]; out[code] = m[p + 1:p + 1 + n].decode(); p += 2 + n
        elif sig == 'u':
            p = (p + 3) & ~3; out[code] = struct.unpack(end + 'I', m[p:p + 4])[0]; p += 4
        else:
            break
    return out
while pos + 16 <= len(data):
    _, _, incl, _ = struct.unpack(e + 'IIII', data[pos:pos + 16])
    m = data[pos + 16:pos + 16 + incl]
    pos += 16 + incl
    f = fields(m)
    member = f.get(3, '')
    if member == 'AlarmStart': counting = True; continue
    if member == 'AlarmEnd': counting = False; continue
    if not counting or 'org.freedesktop.DBus' in (f.get(6), f.get(7)): continue
    msgs += 1; size += incl
    key = member or {2: 'reply', 3: 'error'}.get(m[1], '?')
    kinds[key] = kinds.get(key, 0) + 1
print(f"{msgs} messages, {size} bytes ({', '.join(f'{k} {v}' for k, v in sorted(kinds.items()))})")
PY
}

for mode in qt ours; do
  pcap=$work/$mode.pcap
  DISPLAY=$display QT_QPA_PLATFORM=xcb dbus-run-session -- bash -c '
    dbus-monitor --session --pcap >"$1" 2>/dev/null & mon=$!
    sleep 1
    "$2" "$3" "$4"
    sleep 1
    kill $mon' _ "$pcap" "$prog" "$mode" "$seconds"
  echo "$mode, $seconds s of alarm: $(count "$pcap")"
done
