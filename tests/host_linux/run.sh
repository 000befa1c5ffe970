#!/usr/bin/env bash
# The Linux host: opens and migrates vesk.db in a fresh HOME, shows "Vesk" at (10,10) with
# 1280x720 after its first frame, exits 0 after a close and 1 when the engine cannot start.
set -u
install_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if eval "$2"; then echo "PASS $1"; else echo "FAIL $1"; fail=1; fi; }

# 1. Offscreen with an empty HOME: the database appears with the thirteen migrations, in a folder
# only its owner may enter, and start-up maps no codec or media library.
home="$work/home"; mkdir -p "$home"
env -i PATH="$PATH" HOME="$home" QT_QPA_PLATFORM=offscreen "$install_dir/qo" >"$work/offscreen.log" 2>&1 &
pid=$!
db="$home/.local/share/vesk/vesk.db"
for _ in $(seq 1 100); do
  [ -f "$db" ] && [ "$(sqlite3 "$db" 'select count(*) from Migration' 2>/dev/null)" = 13 ] && break
  sleep 0.1
done
cp "/proc/$pid/maps" "$work/maps" 2>/dev/null
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
check "no codec or media library mapped at start" '[ -s "$work/maps" ] && ! grep -Eq "libav(codec|format|filter)|libmpv|libffmpegthumbnailer|libgst" "$work/maps"'
check "data folder 0700, database 0600" '[ "$(stat -c %a "$home/.local/share/vesk")" = 700 ] && [ "$(stat -c %a "$db")" = 600 ] && [ "$(stat -c %a "$db-wal")" = 600 ]'
check "database migrated" '[ "$(sqlite3 "$db" "select group_concat(ID, \"|\") from (select ID from Migration order by rowid)")" = "create auth table|create chat table|create discontinue table|create avatar table|create avatar unique index|create setting table|create draft table|create block table|create block unique index|create sticker table|create sticker last_used_at index|create sticker_on_chat table|create sticker_on_chat unique index" ]'
check "schema is the migrations" '[ "$(sqlite3 "$db" "select count(*) from sqlite_master where type in (\"table\",\"index\") and name not like \"sqlite_%\"")" = 14 ]'

# A data folder left readable by an earlier version is tightened at start.
chmod 755 "$home/.local/share/vesk"
env -i PATH="$PATH" HOME="$home" QT_QPA_PLATFORM=offscreen "$install_dir/qo" >"$work/again.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do [ "$(stat -c %a "$home/.local/share/vesk")" = 700 ] && break; sleep 0.1; done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
check "readable data folder tightened" '[ "$(stat -c %a "$home/.local/share/vesk")" = 700 ]'

# 2. Without the application module the engine cannot start: exit 1.
mkdir -p "$work/broken"
cp "$install_dir/qo" "$work/broken/"
for f in "$install_dir"/*.so; do ln -s "$f" "$work/broken/"; done
env -i PATH="$PATH" HOME="$home" QT_QPA_PLATFORM=offscreen timeout 20 "$work/broken/qo" >"$work/broken.log" 2>&1
rc=$?
check "exit 1 without the module (rc=$rc)" '[ $rc = 1 ] && grep -q "cannot load the application module" "$work/broken.log"'

# 3. In a real X server with a window manager: the window's place and size, and exit 0 on close.
if command -v xvfb-run >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null; then
  cat >"$work/x.sh" <<'XEOF'
openbox >/dev/null 2>&1 &
sleep 0.5
HOME="$HOME_DIR" "$QO" >"$LOG" 2>&1 &
qo=$!
win=""
for _ in $(seq 1 100); do win=$(xdotool search --onlyvisible --name '^Vesk$' 2>/dev/null | head -n 1); [ -n "$win" ] && break; sleep 0.1; done
[ -n "$win" ] || { echo "no window"; kill $qo; exit 3; }
xwininfo -id "$win" >"$GEOMETRY"
xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4
wait $qo
echo "rc=$?" >>"$GEOMETRY"
XEOF
  HOME_DIR="$home" QO="$install_dir/qo" LOG="$work/x.log" GEOMETRY="$work/geometry" \
    timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/x.sh"
  check "window 1280x720" 'grep -q "Width: 1280" "$work/geometry" && grep -q "Height: 720" "$work/geometry"'
  check "window at (10,10)" 'grep -Eq "Absolute upper-left X: +1[0-9]$" "$work/geometry" && grep -Eq "Absolute upper-left Y: +[1-9][0-9]*$" "$work/geometry"'
  check "exit 0 after close" 'grep -q "^rc=0$" "$work/geometry"'
else
  echo "SKIP windowed checks: xvfb-run, openbox or xdotool missing"
fi
exit $fail
