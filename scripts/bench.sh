#!/usr/bin/env bash
# Builds and runs every benchmark headless, each under a time limit, and prints their figures beside
# their budgets, then a summary. A benchmark that fails or runs out of time is reported and the
# others still run; the exit status is 1 when any failed, ran out of time or missed a budget.
#
#   scripts/bench.sh [name...]
#
# Names: crypto sync transfer devserver_upload devserver_relay meetings meeting_client share_sources
# chat_list home conversation media search startup (all by default).
# VESK_BUILD_DIR picks the build folder (build/), VESK_JOBS the build's parallel jobs (4),
# VESK_BENCH_TIMEOUT the seconds each benchmark may take (900).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BUILD_DIR:-$top/build}
jobs=${VESK_JOBS:-4}
limit=${VESK_BENCH_TIMEOUT:-900}
bin=$build/bench/bin
all=(crypto sync transfer devserver_upload devserver_relay meetings meeting_client share_sources chat_list home conversation media search startup)
if [ $# -gt 0 ]; then names=("$@"); else names=("${all[@]}"); fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON >/dev/null || exit 1
fi
# Everything: the start-up benchmark runs the installed program.
ninja -C "$build" -j"$jobs" >/dev/null || { echo "bench: the build failed" >&2; exit 1; }

# No display: widgets run on the offscreen platform, and nothing may reach a desktop session.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

summary=()
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run NAME COMMAND...: runs one benchmark under the time limit and notes how it ended.
run() {
  local name=$1 status
  shift
  echo "== $name: $*"
  timeout -k 10 "$limit" "$@" 2>&1 | grep -v 'sign-in code' | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    summary+=("$name: ran out of its ${limit} s")
    failed=1
  elif [ "$status" -ne 0 ]; then
    summary+=("$name: failed (exit status $status)")
    failed=1
  elif grep -q 'NOT MET' "$log"; then
    summary+=("$name: budget not met: $(grep -c 'NOT MET' "$log") figure(s)")
    failed=1
  else
    summary+=("$name: ok")
  fi
  echo
}

skip() {
  summary+=("$1: skipped ($2)")
  echo "== $1: skipped ($2)"
  echo
}

for name in "${names[@]}"; do
  case $name in
  crypto) run crypto "$bin/bench_crypto" ;;
  sync) run sync "$bin/bench_sync" ;;
  transfer) run transfer "$bin/bench_transfer" 512 3 ;;
  devserver_upload) run devserver_upload "$bin/bench_devserver_upload" 1024 ;;
  devserver_relay) run devserver_relay "$bin/bench_devserver_relay" ;;
  meetings)
    if [ -x "$bin/bench_meetings" ]; then run meetings "$bin/bench_meetings"; else skip meetings "not built"; fi
    ;;
  startup)
    if [ ! -x "$top/bench/startup/run.sh" ]; then
      skip startup "no bench/startup/run.sh"
    elif ! command -v xvfb-run >/dev/null; then
      skip startup "needs xvfb-run"
    else
      # A real X server of its own: the program must not take the offscreen platform.
      run startup env -u QT_QPA_PLATFORM "$top/bench/startup/run.sh" "$build/install"
    fi
    ;;
  *)
    if [ -x "$bin/bench_$name" ]; then
      run "$name" "$bin/bench_$name"
    else
      echo "bench: no benchmark named $name (known: ${all[*]})" >&2
      exit 2
    fi
    ;;
  esac
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
