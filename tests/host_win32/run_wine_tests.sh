#!/usr/bin/env bash
# Cross-builds qo.exe with its stand-in engine, plugin and dwmapi libraries and the Windows test
# programs, then runs them under Wine in a private Xvfb with a fresh Wine prefix.
#
#   run_wine_tests.sh [build-dir]      (default: build-win32 at the top of the repository)
#
# Exit status: 0 all passed, 1 a check failed, 2 the build or the environment broke, 77 skipped
# (no Wine or no mingw-w64 compiler). QO_KEEP_WORK=1 keeps the work folder for a look afterwards.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$REPO/build-win32}

for tool in wine wineboot wineserver x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in cmake Xvfb timeout; do
    command -v "$tool" >/dev/null || { echo "ERROR: $tool is not installed"; exit 2; }
done

# --- build ------------------------------------------------------------------------------------

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$BUILD"
echo "build: $BUILD"
if ! { cmake -S "$HERE/cross" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQO_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$REPO/host/win32/cmake/mingw-w64-x86_64.cmake" &&
       cmake --build "$BUILD" -j"$(nproc)"; } >"$BUILD/build.log" 2>&1; then
    tail -n 40 "$BUILD/build.log"
    echo "ERROR: the cross build failed (log: $BUILD/build.log)"
    exit 2
fi
BIN=$BUILD/bin

# --- Xvfb and Wine ----------------------------------------------------------------------------

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qo-wine.XXXXXX")
xvfb_pid=""
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if [ "${QO_KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# 2560x1440 leaves room for the window at 144 DPI.
Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "ERROR: Xvfb did not start"; exit 2; }
export DISPLAY=":$(head -n 1 "$WORK/display")"

export LANG=C.UTF-8 WINEARCH=win64 WINEDEBUG=-all WINEPREFIX="$WORK/prefix"
BASE_OVERRIDES="mscoree=;mshtml="
export WINEDLLOVERRIDES=$BASE_OVERRIDES
# qo.exe runs must load the stand-in dwmapi.dll beside it, never Wine's built-in one.
QO_OVERRIDES="$BASE_OVERRIDES;dwmapi=n"

started=$SECONDS
{ wineboot -i && wineserver -w; } >"$WORK/wineboot.log" 2>&1 || { echo "ERROR: wineboot failed"; exit 2; }

winpath() { # Unix path -> the same file through Wine's Z: drive
    local p=${1//\//\\}
    printf 'Z:%s' "$p"
}

# The registry as the next program sees it. Arguments: AppsUseLightTheme (0, 1, or - for none) and
# the monitor's DPI.
registry_state=""
set_registry() {
    local light=$1 dpi=$2
    [ "$registry_state" = "$light/$dpi" ] && return 0
    {
        printf 'REGEDIT4\n\n'
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n\n'
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n\n'
        printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n\n' "$dpi"
        printf '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize]\n'
        if [ "$light" = - ]; then printf '"AppsUseLightTheme"=-\n'; else printf '"AppsUseLightTheme"=dword:%08x\n' "$light"; fi
    } >"$WORK/settings.reg"
    # No wineserver -w here: it would wait for a running qo.exe to end.
    wine reg import "$(winpath "$WORK/settings.reg")" >>"$WORK/reg.log" 2>&1 || return 1
    registry_state="$light/$dpi"
}
set_registry - 96 || { echo "ERROR: could not write the registry"; exit 2; }
echo "prefix ready: $((SECONDS - started)) s"

pass=0
fail=0
report() { # name, failure messages (empty: passed), files to show on failure
    local name=$1 problems=$2
    shift 2
    if [ -z "$problems" ]; then
        pass=$((pass + 1))
        echo "PASS $name"
        return
    fi
    fail=$((fail + 1))
    echo "FAIL $name"
    printf '%s' "$problems" | sed 's/^/    /'
    local f
    for f in "$@"; do
        [ -s "$f" ] && { echo "    --- $(basename "$f")"; sed 's/^/    | /' "$f"; }
    done
}

# A pattern matches a line that equals it or continues it with a space and more fields.
line_after() { # file, pattern, line number -> number of the first matching line after it
    # Through the environment: awk -v would read backslashes as escapes.
    PATTERN=$2 awk -v after="$3" 'BEGIN { p = ENVIRON["PATTERN"] }
        NR > after && ($0 == p || index($0, p " ") == 1) { print NR; exit }' "$1"
}

# Checks that the patterns (separated by ";") match lines of file in this order. A pattern
# "err:TEXT" instead looks for TEXT anywhere in errfile. Appends a message per miss to $problems.
expect_in_order() {
    local file=$1 errfile=$2 patterns=$3 at=0 next p
    local -a list
    IFS=';' read -ra list <<<"$patterns"
    for p in "${list[@]}"; do
        [ -z "$p" ] && continue
        if [[ $p == err:* ]]; then
            grep -qF -- "${p#err:}" "$errfile" || problems+="standard error lacks: ${p#err:}"$'\n'
            continue
        fi
        next=$(line_after "$file" "$p" "$at")
        if [ -z "$next" ]; then
            problems+="missing (or out of order) after line $at: $p"$'\n'
        else
            at=$next
        fi
    done
}

expect_none() { # file, patterns separated by ";" that no line may match
    local file=$1 p
    local -a list
    IFS=';' read -ra list <<<"$2"
    for p in "${list[@]}"; do
        [ -n "$p" ] && [ -n "$(line_after "$file" "$p" 0)" ] && problems+="unexpected: $p"$'\n'
    done
}

# Waits until a line of file matches pattern; false after about 20 s.
wait_for_line() {
    local i
    for i in $(seq 200); do
        [ -f "$1" ] && [ -n "$(line_after "$1" "$2" 0)" ] && return 0
        sleep 0.1
    done
    return 1
}

# --- qo.exe against the stand-ins -------------------------------------------------------------

ARGUMENTS=("" "héllo ✓ 日本 😀" "a b")
PLUGINS=(emoji_panel frame_thumbnails gallery_saver open_file_dialog preview_thumbnailer rtc_peer video_libs
         video_output window_clipboard_image window_url_launcher)
plugin_lines=""
for p in "${PLUGINS[@]}"; do
    plugin_lines+="engine registrar requested name=$p;plugin $p registered with registrar $p;"
done
SHOWN="engine next-frame callback ran"
DWM="dwm set attribute=20 size=4"

# A copy of the program folder without one plugin library.
MISSING_DIR=$WORK/missing-plugin
mkdir -p "$MISSING_DIR"
for f in "$BIN"/*.dll "$BIN"/qo.exe; do
    [ "$(basename "$f")" = rtc_peer_plugin.dll ] || cp "$f" "$MISSING_DIR/"
done

# name | theme DPI | stand-in switches | how: run, spawn (through qo_poke with an unpaired surrogate
# argument) or missing (the copy without a plugin) | steps after the window shows ("light N" or a
# qo_poke command; the window is then closed) | exit code | lines in order | lines never seen
cases=(
    "close after the first frame|- 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|engine created assets=data\\assets icu=data\\icudtl.dat module=data\\app.so arguments=3 apartment=sta;engine argument 0 hex=;engine argument 1 hex=68c3a96c6c6f20e29c9320e697a5e69cac20f09f9880;engine argument 2 hex=612062;engine frame 1 drawn;engine view controller destroyed;engine destroyed services=10|engine argument 3;engine output streams resynced"
    "shown only after the first frame|- 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|engine dpi requested dpi=96;engine next-frame callback set;engine redraw requested;engine frame 1 drawn toplevel-class=VeskHostWindow toplevel-visible=0 view-fills-client=1;$SHOWN toplevel-visible=1 window=(10,10,1280x720)|"
    "plugins registered in order, then the view attached|- 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|engine created;${plugin_lines}engine view focused;engine next-frame callback set|"
    "view cannot be created|- 96|QO_STANDIN_REFUSE_VIEW=1|run||1|engine view refused;engine destroyed services=0;err:Failed to create the engine's view.|plugin emoji_panel;engine frame 1"
    "engine cannot be created|- 96|QO_STANDIN_REFUSE_ENGINE=1|run||1|engine refused to start;err:Failed to create the engine.|engine view requested"
    "a missing plugin library stops the start|- 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|missing||53||engine created;engine dpi requested"
    "unpaired surrogate argument becomes empty|- 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|spawn||0|engine created assets=data\\assets icu=data\\icudtl.dat module=data\\app.so arguments=3;engine argument 0 hex=6265666f7265;engine argument 1 hex=;engine argument 2 hex=6166746572|"
    "144 DPI|- 144|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|engine dpi requested dpi=144;$SHOWN toplevel-visible=1 window=(15,15,1920x1080)|"
    "no theme value keeps the default title bar|- 96||run|colorization|0|$SHOWN;engine top-level message=0x0320|dwm set"
    "dark app theme|0 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|$DWM value=1 class=VeskHostWindow;engine created|$DWM value=0"
    "light app theme|1 96|QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1|run||0|$DWM value=0 class=VeskHostWindow;engine created|$DWM value=1"
    "theme change applied on colourisation message|0 96||run|light 1;colorization|0|$DWM value=1;$SHOWN;engine top-level message=0x0320 class=VeskHostWindow;$DWM value=0 class=VeskHostWindow|"
    "font change reloads the fonts|- 96||run|fontchange|0|$SHOWN;engine top-level message=0x001d class=VeskHostWindow;engine fonts reloaded|"
    "message consumed by the engine goes no further|- 96|QO_STANDIN_CONSUME=0x001d|run|fontchange|0|$SHOWN;engine consumed message=0x001d|engine fonts reloaded"
    "DPI change takes the suggested rectangle|- 96||run|dpichanged 120 100 120 800 600|0|$SHOWN;engine top-level message=0x02e0;engine view resized parent-class=VeskHostWindow fills-parent=1 toplevel-window=(100,120,800x600)|"
)

QO_WIN=$(winpath "$BIN/qo.exe")
POKE=$BIN/qo_poke.exe
n=0
for c in "${cases[@]}"; do
    IFS='|' read -r name registry switches how steps want_rc expected unexpected <<<"$c"
    n=$((n + 1))
    dir=$WORK/case$n
    mkdir -p "$dir"
    log=$dir/standin.log
    problems=""
    # shellcheck disable=SC2086
    set_registry $registry || problems+="could not set the registry"$'\n'
    run_env=(env WINEDLLOVERRIDES="$QO_OVERRIDES" QO_STANDIN_LOG="$(winpath "$log")" $switches)
    # Started from a neutral folder: Wine also looks for DLLs in the current one.
    pushd "$dir" >/dev/null || exit 2
    case $how in
    run) command=(timeout 30 wine "$BIN/qo.exe" "${ARGUMENTS[@]}") ;;
    missing) command=(timeout 30 wine "$MISSING_DIR/qo.exe") ;;
    spawn) command=(timeout 30 wine "$POKE" spawn-with-unpaired-surrogate "$QO_WIN") ;;
    esac
    if [ -z "$steps" ]; then
        "${run_env[@]}" "${command[@]}" >"$dir/out" 2>"$dir/err"
        rc=$?
    else
        "${run_env[@]}" "${command[@]}" >"$dir/out" 2>"$dir/err" &
        qo_pid=$!
        if wait_for_line "$log" "$SHOWN"; then
            IFS=';' read -ra step_list <<<"$steps"
            for step in "${step_list[@]}"; do
                if [[ $step == light* ]]; then
                    # shellcheck disable=SC2086
                    set_registry ${step#light } "${registry#* }" || problems+="could not set the registry"$'\n'
                else
                    # shellcheck disable=SC2086
                    timeout 30 wine "$POKE" $step >>"$dir/poke" 2>&1 || problems+="qo_poke $step failed"$'\n'
                fi
            done
        else
            problems+="the window was never shown"$'\n'
        fi
        timeout 30 wine "$POKE" close >>"$dir/poke" 2>&1
        wait "$qo_pid"
        rc=$?
    fi
    popd >/dev/null || exit 2
    [ -f "$log" ] || : >"$log"
    [ "$rc" = "$want_rc" ] || problems+="exit code $rc, expected $want_rc"$'\n'
    expect_in_order "$log" "$dir/err" "$expected"
    expect_none "$log" "$unexpected"
    report "$name" "$problems" "$log" "$dir/err" "$dir/poke"
done
set_registry - 96 >/dev/null

# --- WideToUtf8 -------------------------------------------------------------------------------

problems=""
(cd "$WORK" && timeout 30 wine "$BIN/wide_to_utf8_test.exe" >"$WORK/wide_to_utf8.out" 2>&1)
rc=$?
[ "$rc" = 0 ] || problems+="exit code $rc"$'\n'
grep -q '^FAIL' "$WORK/wide_to_utf8.out" && problems+="a conversion case failed"$'\n'
report "WideToUtf8 cases" "$problems" "$WORK/wide_to_utf8.out"

# --- resources --------------------------------------------------------------------------------

problems=""
rc_text=$WORK/qo.rc
x86_64-w64-mingw32-windres -i "$BIN/qo.exe" -O rc >"$rc_text" 2>&1 || problems+="windres could not read qo.exe"$'\n'
resource_lines=(
    'requestedExecutionLevel level=""asInvoker"" uiAccess=""false""'
    '>PerMonitorV2</dpiAwareness>'
    'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'
    '101 14 /* RT_GROUP_ICON */'
    # one 48x48 image of 32 bits, and the image's data starts with the PNG signature
    'Has 1 elements.'
    '"\060\060\000\000", 1, 32,'
    '0x474e5089L, 0xa1a0a0dL'
    'BLOCK "040904E4"'
    'VALUE "CompanyName", "Havrel"'
    'VALUE "FileDescription", "qo"'
    'VALUE "FileVersion", "0.1.0"'
    'VALUE "InternalName", "qo"'
    'VALUE "OriginalFilename", "qo.exe"'
    'VALUE "ProductName", "qo"'
    'VALUE "ProductVersion", "0.1.0"'
    'VALUE "Translation", 0x409, 1252'
)
for line in "${resource_lines[@]}"; do
    grep -qF -- "$line" "$rc_text" || problems+="resources lack: $line"$'\n'
done
report "manifest, icon and version block" "$problems" "$rc_text"

# --- the application data folder --------------------------------------------------------------

ROAMING=$(cd "$WORK" && wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
ROAMING_UNIX=$WINEPREFIX/drive_c/$(printf '%s' "${ROAMING#?:\\}" | tr '\\' '/')
long_name=$(printf 'x%.0s' $(seq 250))
# probe | folder under the roaming one | created (1) or left alone because too long (0)
probes=(
    "data_dir_probe|Havrel\\qo|1"
    "data_dir_probe_colon|Hav_rel\\qo|1"
    "data_dir_probe_unnamed|Havrel\\data_dir_probe_unnamed|1"
    "data_dir_probe_unicode_block|Havrel\\qo-b0|1"
    "data_dir_probe_both_blocks|Second\\second|1"
    "data_dir_probe_long|$long_name\\qo|0"
)
for p in "${probes[@]}"; do
    IFS='|' read -r probe folder created <<<"$p"
    problems=""
    out=$WORK/$probe.out
    (cd "$WORK" && timeout 30 wine "$BIN/$probe.exe" 2>&1) | tr -d '\r' >"$out"
    rc=${PIPESTATUS[0]}
    [ "$rc" = 0 ] || problems+="exit code $rc"$'\n'
    grep -qxF -- "data-dir path=$ROAMING\\$folder" "$out" || problems+="expected path $ROAMING\\$folder"$'\n'
    grep -qxF -- "data-dir exists=$created" "$out" || problems+="expected exists=$created"$'\n'
    unix_folder=$ROAMING_UNIX/${folder//\\//}
    if [ "$created" = 1 ]; then
        [ -d "$unix_folder" ] || problems+="the folder was not created"$'\n'
    else
        [ -e "$unix_folder" ] && problems+="a folder longer than 260 characters was created"$'\n'
    fi
    report "application data folder: $probe" "$problems" "$out"
done

echo "$pass passed, $fail failed ($((SECONDS - started)) s after the build)"
[ "$fail" = 0 ]
