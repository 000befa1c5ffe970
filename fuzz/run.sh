#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each one briefly,
# starting from the committed seeds. Exits non-zero when a target finds a crash, a sanitizer report
# or a failed check; the input that did it is left in the build folder.
#
#   fuzz/run.sh [seconds per target]      (default 25; VESK_FUZZ_BUILD_DIR picks the build folder)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-25}"
targets=(fuzz_hex fuzz_decode_message fuzz_devserver_request fuzz_page_replies)

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON -DVESK_ENGINE_ONLY=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
ninja -C "$build" "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
    work="$build/fuzz/$target"
    mkdir -p "$work/corpus"
    dict=()
    [[ -f "$root/fuzz/${target#fuzz_}.dict" ]] && dict=(-dict="$root/fuzz/${target#fuzz_}.dict")
    echo "== $target: $seconds s"
    # New inputs go to the scratch corpus; the committed seeds are only read.
    "$build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$work/" "${dict[@]}" "$work/corpus" "$root/fuzz/corpus/$target"
done
