#!/bin/sh
# Runs every benchmark of a Release build and prints the one table of the launcher against its
# alternatives, then its changed-screen rows again on two cores; the stage benchmarks' own
# tables go to files beside the results.
#   scripts/bench.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR defaults to build-release (configured and built by make bench); OUT_DIR to
# build/bench, which receives results.json, results.md and the stage logs.
set -eu

BUILD_DIR=${1:-build-release}
OUT=${2:-build/bench}
BIN="$BUILD_DIR/bin"
mkdir -p "$OUT"

for stage in capture_bench png_bench crashlog_bench; do
  echo "== $stage (stage benchmark) -> $OUT/$stage.txt"
  # Short runs: these compare design choices; the figures that count are in the table below.
  # The PNG encoders' table holds the size and time goals of the encoding: its figures are
  # medians of interleaved repetitions, which a busy machine slows alike.
  flags=--benchmark_min_time=0.05
  [ "$stage" != png_bench ] ||
    flags="$flags --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true"
  if ! "$BIN/$stage" $flags > "$OUT/$stage.txt" 2>&1; then
    echo "   $stage failed; see $OUT/$stage.txt"
  elif [ "$stage" = png_bench ]; then
    # Per screen, each encoder's size against libpng's and its time against isal_bands', the
    # shipped encoder with ISA-L on every band.
    sed -n '/^PNG encoding on/,$p' "$OUT/$stage.txt"
  fi
done

echo "== handled_fault_bench: tracing a target that handles its own crash signals"
if "$BIN/handled_fault_bench" > "$OUT/handled_fault_bench.txt" 2>&1; then
  cat "$OUT/handled_fault_bench.txt"
else
  echo "   handled_fault_bench failed; see $OUT/handled_fault_bench.txt"
fi

echo "== tls_bench: the driver link over TLS against the plain link -> $OUT/tls_bench.txt"
if "$BIN/tls_bench" > "$OUT/tls_bench.txt" 2>&1; then
  sed -n '/^measure/,$p' "$OUT/tls_bench.txt"
else
  echo "   tls_bench failed; see $OUT/tls_bench.txt"
fi

echo "== launcher_bench: the launcher against what users would use instead"
"$BIN/launcher_bench" --results="$OUT/results.json" --markdown="$OUT/results.md" \
  --benchmark_out="$OUT/launcher_bench.json" --benchmark_out_format=json

# A changed screen again with the whole run (launcher, Xvfb, this bench) held to two cores:
# there the PNG's deflate competes with the digest for the same cores.
two=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:2])) if len(c) > 2 else "")')
if [ -n "$two" ]; then
  echo
  echo "== launcher_bench on two cores ($two): changed screens -> $OUT/two_cores.txt"
  taskset -c "$two" "$BIN/launcher_bench" --benchmark_filter='changed_top/' \
    --results="$OUT/results_two_cores.json" --markdown="$OUT/results_two_cores.md" \
    > "$OUT/two_cores.txt" 2>&1
  sed -n '/^measure/,$p' "$OUT/two_cores.txt"
fi
echo
echo "Results: $OUT/results.json   Markdown table: $OUT/results.md"
[ -z "$two" ] || echo "Two cores: $OUT/results_two_cores.json   $OUT/results_two_cores.md"
