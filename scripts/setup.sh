#!/usr/bin/env bash
# Installs the Debian packages the project needs: "run" for building and running the client and the
# local chat service, "all" (the default) for the tests, fuzzing and benchmarks too.
# Safe to run again: apt skips what is already there.
set -euo pipefail

# What building, running the client and the local chat service need.
run_packages=(
  # build tools
  cmake ninja-build g++ pkg-config clang-format
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-websockets-dev qt6-httpserver-dev
  qt6-svg-dev qt6-image-formats-plugins qcoro-qt6-dev
  # storage, crypto, JSON
  libsqlite3-dev sqlite3 libssl-dev openssl nlohmann-json3-dev
  # media
  libmpv-dev libjack-jackd2-dev libffmpegthumbnailer-dev ffmpeg
  # markdown, QR codes, emoji names and groups
  libmd4c-dev libmd4c-html0-dev libqrencode-dev libzxing-dev python3 python3-emoji unicode-data unicode-cldr-core
  # fonts
  fonts-noto-cjk fonts-noto-color-emoji
  # WebRTC and capture
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice libnice-dev gstreamer1.0-x
  libxcb1-dev libxcb-ewmh-dev libxcb-randr0-dev libxcb-composite0-dev libx11-dev
  # TURN relay for meetings, the session bus for desktop notifications
  coturn dbus
)
# What only the tests, the fuzzing and the benchmarks need on top.
test_packages=(
  # fuzzing and sanitizers
  clang-14 libclang-rt-14-dev lld-14
  # Windows host: cross compiler and Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # displays and desktop services for tests
  xvfb xauth x11-utils xdotool openbox dbus-x11
  # tests and benchmarks
  libgtest-dev libbenchmark-dev python3 curl procps
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# coturn's package starts a system service; the project runs its own instance.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now coturn >/dev/null 2>&1 || true; fi
echo "setup: all packages present"
