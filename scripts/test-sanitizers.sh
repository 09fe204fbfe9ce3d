#!/bin/sh
# Builds and runs the tests under the sanitizers (clang):
#   address  the whole suite with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#            (build-asan); every report fails the test that caused it
#   thread   the tests labelled threads with ThreadSanitizer (build-tsan): the monitor thread
#            and the start/stop hand-over, the conversion helpers and PNG workers of a
#            screenshot, the watchdog of a silent X server and the console's writer thread;
#            the configuration lists them in test-tiers/threads.txt
# The target programs that the tests start are built without sanitizers (see
# cmake/ZdvSanitizers.cmake).
#
# Usage: scripts/test-sanitizers.sh [address|thread|all]   (default all)
# Environment: JOBS (default nproc), ASAN_BUILD_DIR, TSAN_BUILD_DIR.
set -eu
cd "$(dirname "$0")/.."

WHICH="${1:-all}"
JOBS="${JOBS:-$(nproc)}"
ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-build-tsan}"
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZDV_SANITIZE="$2" -DZDV_BUILD_BENCH=OFF >/dev/null
}

run_address() {
  configure "$ASAN_BUILD_DIR" address
  cmake --build "$ASAN_BUILD_DIR" -j "$JOBS"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # LeakSanitizer stops the process's threads with ptrace when it exits, which fails when the
  # tests themselves run under a tracer (a debugger, some sandboxes): then it is switched off
  # and said so, rather than failing every test.
  leaks=1
  probe="$(ASAN_OPTIONS=detect_leaks=1 "$ASAN_BUILD_DIR/tests/logger_test" \
    --gtest_filter=-* 2>&1 || true)"
  case "$probe" in
    *LeakSanitizer*)
      leaks=0
      echo "test-sanitizers: LeakSanitizer cannot run here (the tests are traced);" \
        "leak checks are off for this run" >&2
      ;;
  esac
  export ASAN_OPTIONS="detect_leaks=$leaks:halt_on_error=1:detect_stack_use_after_return=1"
  ASAN_OPTIONS="$ASAN_OPTIONS:check_initialization_order=1:strict_init_order=1"
  ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
}

run_thread() {
  configure "$TSAN_BUILD_DIR" thread
  # The executables of the threads label, which the configuration lists; only they are built.
  tests="$(cat "$TSAN_BUILD_DIR/test-tiers/threads.txt")"
  # shellcheck disable=SC2086
  cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target $tests
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  # Each executable runs whole, its tests in one process as in a plain run: some compare the
  # process's threads before and after, and the sanitizer's own thread starts with the first
  # thread a process makes.
  failed=""
  for t in $tests; do
    echo "== $t (ThreadSanitizer)"
    if ! timeout 900 "$TSAN_BUILD_DIR/tests/$t" --gtest_brief=1; then failed="$failed $t"; fi
  done
  if [ -n "$failed" ]; then
    echo "test-sanitizers: ThreadSanitizer runs failed:$failed" >&2
    return 1
  fi
}

case "$WHICH" in
  address) run_address ;;
  thread) run_thread ;;
  all) run_address && run_thread ;;
  *)
    echo "usage: $0 [address|thread|all]" >&2
    exit 2
    ;;
esac
