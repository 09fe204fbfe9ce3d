#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer),
# replays the seeds and the stored regressions, then fuzzes every target for a set time, all
# targets side by side. Fails when a target finds a fault; its input is left in
# <build>/fuzz/artifacts/<target>/ and can be replayed with: <build>/fuzz/zdv_fuzz_<target> FILE
#
# Usage: scripts/run-fuzz.sh [seconds-per-target]   (default 600)
# Environment: BUILD_DIR (default build-fuzz), JOBS (default nproc).
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH="${1:-600}"
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"
TARGETS="receive decode"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZDV_SANITIZE=address -DZDV_BUILD_FUZZ=ON -DZDV_BUILD_BENCH=OFF >/dev/null
fuzzers=""
for t in $TARGETS; do fuzzers="$fuzzers zdv_fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" --target $fuzzers

ctest --test-dir "$BUILD_DIR" -R '^fuzz_' --output-on-failure

# Longest input per target: the receive path needs room to outgrow its 4096-byte buffer.
max_len() {
  case "$1" in
    receive) echo 65536 ;;
    *) echo 8192 ;;
  esac
}

pids=""
for t in $TARGETS; do
  corpus="$BUILD_DIR/fuzz/corpus/$t"
  artifacts="$BUILD_DIR/fuzz/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  # The grown corpus is kept between runs; new finds go to it, the seeds stay read only.
  "$BUILD_DIR/fuzz/zdv_fuzz_$t" -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$BUILD_DIR/fuzz/seeds/$t" >"$BUILD_DIR/fuzz/$t.log" 2>&1 &
  pids="$pids $!:$t"
done

failed=""
for entry in $pids; do
  pid="${entry%%:*}"
  t="${entry#*:}"
  if wait "$pid"; then
    echo "fuzz $t: clean, $(grep -E '^Done [0-9]+ runs' "$BUILD_DIR/fuzz/$t.log" || true)"
  else
    echo "fuzz $t: FAILED; log $BUILD_DIR/fuzz/$t.log, input in $BUILD_DIR/fuzz/artifacts/$t/"
    tail -n 40 "$BUILD_DIR/fuzz/$t.log"
    failed="$failed $t"
  fi
done
[ -z "$failed" ]
