#!/usr/bin/env bash
# Cold start of qo to its drawn sign-in page, and resident memory once that page shows, on a fresh
# HOME in a virtual X server of its own per run; beside a bare Qt window started and measured the
# same way. The time is from the launch to the moment the app reports the page's first frame out.
# Prints medians; a run that crashes, or draws no page within the time-out, fails the benchmark.
#   bench/startup/run.sh [install-dir] [runs]
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
install_dir=${1:-$top/build/install}
runs=${2:-7}
run_timeout=${VESK_BENCH_RUN_TIMEOUT:-20}
settle=${VESK_BENCH_SETTLE:-1.5}
qo="$install_dir/qo"
bare="$install_dir/../bench/bin/bench_bare_window"
command -v xvfb-run >/dev/null || { echo "startup bench needs xvfb-run"; exit 1; }
for program in "$qo" "$bare"; do
  [ -x "$program" ] || { echo "startup bench: $program is not built"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run in the current X server: "OK <ms to the drawn page> <resident KiB>" or "FAIL <why>".
cat >"$work/one.sh" <<'XEOF'
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
start=$(date +%s%N)
HOME="$home" VESK_MARK_FIRST_PAINT="$MARK" "$PROGRAM" >"$home/out" 2>"$home/err" &
pid=$!
deadline=$(( $(date +%s) + RUN_TIMEOUT ))
until grep -q '^first-paint ' "$home/out" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; rc=$?
    echo "FAIL ended with $rc before its page was drawn: $(tail -n 3 "$home/err" | tr '\n' ' ')"
    exit 0
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "FAIL no page drawn within ${RUN_TIMEOUT} s"
    exit 0
  fi
  sleep 0.005
done
painted=$(awk '/^first-paint / {print $3; exit}' "$home/out")
sleep "$SETTLE"
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null)
if [ -z "$rss" ] || ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"; rc=$?
  echo "FAIL ended with $rc after its page was drawn: $(tail -n 3 "$home/err" | tr '\n' ' ')"
  exit 0
fi
kill "$pid"; wait "$pid" 2>/dev/null
echo "OK $(( (painted - start) / 1000000 )) $rss"
XEOF

# Each run gets its own X server; the two programs alternate, so both see the same machine load.
measure() { # name program mark
  local line
  line=$(PROGRAM="$2" MARK="$3" RUN_TIMEOUT="$run_timeout" SETTLE="$settle" \
    timeout $((run_timeout + 30)) xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/one.sh" 2>/dev/null | tail -n 1)
  case "$line" in
    OK\ *) echo "${line#OK }" >>"$work/$1.ok" ;;
    FAIL\ *) echo "${line#FAIL }" >>"$work/$1.failed" ;;
    *) echo "no result: the run or its X server did not finish in time" >>"$work/$1.failed" ;;
  esac
}
for _ in $(seq 1 "$runs"); do
  measure qo "$qo" signInScreen
  measure bare "$bare" bare
done

median() { # file column
  [ -s "$1" ] || { echo "-"; return; }
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}
mb() { [ "$1" = "-" ] && echo "-" || awk -v k="$1" 'BEGIN {printf "%.1f", k * 1024 / 1e6}'; }
verdict() { [ "$1" = "-" ] && echo "no figure" || awk -v v="$1" -v b="$2" 'BEGIN {print (v < b) ? "within budget" : "OVER BUDGET"}'; }

ok=$(cat "$work/qo.ok" 2>/dev/null | wc -l)
failed=$(cat "$work/qo.failed" "$work/bare.failed" 2>/dev/null | wc -l)
page_ms=$(median "$work/qo.ok" 1)
page_mb=$(mb "$(median "$work/qo.ok" 2)")
bare_ms=$(median "$work/bare.ok" 1)
bare_mb=$(mb "$(median "$work/bare.ok" 2)")
echo "first drawn sign-in page: median $page_ms ms over $ok runs (budget 300 ms: $(verdict "$page_ms" 300)); bare Qt window $bare_ms ms"
echo "resident memory at the sign-in page: median $page_mb MB (budget 80 MB: $(verdict "$page_mb" 80)); bare Qt window $bare_mb MB"
echo "failed runs: $failed of $((runs * 2))"
for name in qo bare; do
  [ -s "$work/$name.failed" ] && sed "s/^/  $name: /" "$work/$name.failed"
done
[ "$failed" -eq 0 ]
