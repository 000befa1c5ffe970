#!/usr/bin/env bash
# Starts the local chat service and its TURN relay in the background, on their default ports on
# 127.0.0.1, with their state in the user's state folder, and prints the path of the client
# configuration (vesk.conf) as its last line. Runs that are already up are reused.
#
#   scripts/run-devserver.sh [DEVSERVER]   start (DEVSERVER defaults to build/install/devserver)
#   scripts/run-devserver.sh --stop        stop both
#
# VESK_DEVSERVER_STATE overrides the state folder; a client started with
# VESK_CONFIG=<printed path> talks to the service.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
state=${VESK_DEVSERVER_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/vesk-devserver}
data=$state/data
turn_port=3478

say() { echo "run-devserver: $*" >&2; }

# True when the pid file names a live process whose command line contains the given word.
alive() {
  local pid
  [ -f "$1" ] || return 1
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$2"
}

stop_one() {
  if alive "$1" "$2"; then
    kill "$(cat "$1")" && say "stopped $2"
  fi
  rm -f "$1"
}

if [ "${1:-}" = "--stop" ]; then
  stop_one "$state/devserver.pid" devserver
  stop_one "$state/turnserver.pid" turnserver
  exit 0
fi

devserver=${1:-$top/build/install/devserver}
if [ ! -x "$devserver" ]; then
  say "no devserver at $devserver; build first (scripts/build.sh)"
  exit 1
fi
mkdir -p "$state" "$data"
chmod 700 "$state"

# The service reads its TURN secret from its data directory, the relay from its configuration
# file, so that the secret shows on no command line.
secret_file=$data/turn-secret
if [ ! -s "$secret_file" ]; then
  (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' >"$secret_file")
fi

# The TURN relay: per-meeting credentials in the REST form, checked with the shared secret.
if ! command -v turnserver >/dev/null 2>&1; then
  say "turnserver (coturn) is not installed: meetings will not connect"
elif alive "$state/turnserver.pid" turnserver; then
  say "TURN relay already running"
else
  (
    umask 077
    cat >"$state/turnserver.conf" <<EOF
listening-ip=127.0.0.1
relay-ip=127.0.0.1
listening-port=$turn_port
use-auth-secret
static-auth-secret=$(cat "$secret_file")
realm=vesk.test
no-tls
no-dtls
no-cli
allow-loopback-peers
fingerprint
min-port=49160
max-port=49260
pidfile=$state/turnserver.pid
userdb=$state/turnserver.db
log-file=$state/turnserver.log
simple-log
EOF
  )
  setsid nohup turnserver -c "$state/turnserver.conf" >/dev/null 2>&1 </dev/null &
  echo $! >"$state/turnserver.pid"
  say "TURN relay on 127.0.0.1:$turn_port (log: $state/turnserver.log)"
fi

if alive "$state/devserver.pid" devserver; then
  say "chat service already running"
else
  rm -f "$state/devserver.out"
  setsid nohup "$devserver" --data-dir "$data" --turn-host 127.0.0.1 --turn-port $turn_port \
    >"$state/devserver.out" 2>"$state/devserver.log" </dev/null &
  pid=$!
  echo $pid >"$state/devserver.pid"
  for _ in $(seq 300); do
    grep -q '^ready ' "$state/devserver.out" 2>/dev/null && break
    if ! kill -0 $pid 2>/dev/null; then
      say "the chat service did not start:"
      tail -n 20 "$state/devserver.log" >&2
      rm -f "$state/devserver.pid"
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^ready ' "$state/devserver.out"; then
    say "the chat service was not ready within 30 s (log: $state/devserver.log)"
    exit 1
  fi
  say "chat service $(grep '^ready ' "$state/devserver.out") (log: $state/devserver.log; codes: $data/codes.txt)"
fi

echo "$data/vesk.conf"
