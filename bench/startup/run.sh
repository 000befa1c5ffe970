#!/usr/bin/env bash
# Cold start of qo to its first window, and resident memory once the sign-in page shows, on a
# fresh HOME in a virtual X server. Prints the median of several runs.
#   bench/startup/run.sh [install-dir] [runs]
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
install_dir=${1:-$top/build/install}
runs=${2:-7}
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "startup bench needs $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/one.sh" <<'XEOF'
home=$(mktemp -d)
start=$(date +%s%N)
HOME="$home" "$QO" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --name '^Vesk$' >/dev/null 2>&1; do sleep 0.005; done
shown=$(date +%s%N)
sleep 1.5  # the sign-in page is up by now
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
kill $pid; wait $pid 2>/dev/null
rm -rf "$home"
echo "$(( (shown - start) / 1000000 )) $(( rss / 1024 ))"
XEOF
: >"$work/results"
for _ in $(seq 1 "$runs"); do
  QO="$install_dir/qo" timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/one.sh" >>"$work/results"
done
sort -n -k1 "$work/results" | awk '{ms[NR]=$1} END {print "first window: median " ms[int((NR+1)/2)] " ms over " NR " runs (budget 300 ms)"}'
sort -n -k2 "$work/results" | awk '{mb[NR]=$2} END {print "resident memory at the sign-in page: median " mb[int((NR+1)/2)] " MB (budget 80 MB)"}'
