#!/usr/bin/env bash
# Installs what is missing, builds, starts the local chat service (with its TURN relay) and the
# client against it. Extra arguments go to the client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" run
"$top/scripts/build.sh"
build=${VESK_BUILD_DIR:-$top/build}
conf=""
if [ -x "$top/scripts/run-devserver.sh" ]; then
  conf=$("$top/scripts/run-devserver.sh" "$build/install/devserver" | tail -n 1)
fi
if [ -n "$conf" ] && [ -f "$conf" ]; then
  export VESK_CONFIG="$conf"
  echo "client configuration: $conf"
fi
exec "$build/install/qo" "$@"
