#!/usr/bin/env bash
# Builds the package with CPack from the build tree, unpacks it with dpkg-deb into a
# temporary root, checks what it holds and what it depends on, validates the desktop files
# and the AppStream data, and starts the packaged agent in a throw-away home.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill -KILL "$agent_pid" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$build" --target ZelvoPop zelvo_audio zelvo_gnome zelvo_calendar zelvo-demo-settings zelvo-icons >/dev/null
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/zelvopop_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

for f in usr/bin/ZelvoPop usr/lib/zelvopop/libzelvopop-audio.so usr/lib/zelvopop/libzelvopop-gnome.so \
         usr/lib/zelvopop/libzelvopop-calendar.so \
         usr/share/applications/jp.zelvo.ZelvoPop.desktop etc/xdg/autostart/jp.zelvo.ZelvoPop.desktop \
         usr/share/metainfo/jp.zelvo.ZelvoPop.metainfo.xml usr/share/icons/hicolor/scalable/apps/zelvopop.svg; do
  [ -s "$root/$f" ] || fail "missing $f"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zelvopop.png
  [ -s "$png" ] || fail "missing ${size}x${size} icon"
  # PNG header: width and height as big-endian words at bytes 16 and 20.
  [ "$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')" = "0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))" ] ||
    fail "${size}x${size} icon has another size"
done
[ -x "$root/usr/bin/ZelvoPop" ] || fail "agent not executable"
grep -qx 'Name=Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ' "$root/usr/share/applications/jp.zelvo.ZelvoPop.desktop" || fail "menu entry name"
grep -qx 'Categories=Network;Office;' "$root/usr/share/applications/jp.zelvo.ZelvoPop.desktop" || fail "categories"
grep -qx 'Icon=zelvopop' "$root/usr/share/applications/jp.zelvo.ZelvoPop.desktop" || fail "menu entry icon"
grep -qx 'Exec=ZelvoPop' "$root/etc/xdg/autostart/jp.zelvo.ZelvoPop.desktop" || fail "autostart command"
desktop-file-validate "$root/usr/share/applications/jp.zelvo.ZelvoPop.desktop" \
  "$root/etc/xdg/autostart/jp.zelvo.ZelvoPop.desktop" | grep -v ': hint: ' && fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/jp.zelvo.ZelvoPop.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6multimedia6 libqt6dbus6 libqt6network6 libnettle8 libical3 qt6-qpa-plugins \
         gstreamer1.0-plugins-good qt6-translations-l10n; do
  [[ ",$depends," == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-ipafont-gothic, qt6-wayland" ] || fail "Recommends"
echo "Depends: $depends"

# The packaged agent in a home of its own, from a folder the user cannot write, as an
# installed agent is: it starts, opens its settings window for want of a portal, keeps its
# settings per user, and ends cleanly at the end of the session (SIGTERM).
home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
chmod a-w "$root/usr/bin"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/run" \
  LANG=C QT_QPA_PLATFORM=offscreen "$root/usr/bin/ZelvoPop" >"$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 50); do
  [ -e "$work/run/ZelvoPop.lock" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.log" >&2; fail "the agent did not keep running"; }
# It runs under its own name, so that ps, top and pkill find it.
[ "$(cat "/proc/$agent_pid/comm" 2>/dev/null)" = ZelvoPop ] || fail "the agent runs as \"$(cat "/proc/$agent_pid/comm" 2>/dev/null)\", not ZelvoPop"
kill -TERM "$agent_pid"
for _ in $(seq 100); do
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$agent_pid" 2>/dev/null && fail "the agent did not end on SIGTERM"
status=0
wait "$agent_pid" || status=$?
agent_pid=
[ "$status" -eq 0 ] || { cat "$work/agent.log" >&2; fail "the agent ended with $status"; }
[ -s "$home/.config/ZelvoPop/ZelvoPop.ini" ] || fail "no settings in ~/.config/ZelvoPop"
[ ! -e "$root/usr/bin/ZelvoPop.ini" ] || fail "settings beside the installed agent"
[ "$(stat -c %a "$home/.config/ZelvoPop")" = 700 ] || fail "the settings folder is open to others"
chmod u+w "$root/usr/bin"
echo "package ok: $(basename "$deb")"
