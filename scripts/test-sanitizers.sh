#!/bin/sh
# Builds and runs the tests under the sanitizers (clang):
#   address  the whole suite with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#            (build-asan); every report fails the test that caused it
#   thread   the tests that run threads with ThreadSanitizer (build-tsan): the monitor thread
#            and the start/stop hand-over, and the conversion helpers and PNG workers of a
#            screenshot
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
# The test executables that run threads: against the traced target, beside a grab, while
# the shared segment is mapped again and while it is given back after a pause, beside the
# watchdog of a silent X server; the session test runs the instrumented launcher binary itself.
TSAN_TESTS="unix_process_test end_target_test backtrace_test unix_launcher_test unix_launcher_wire_test launcher_runner_test
  launcher_session_test conversion_batches_test ximage_conversion_test png_stream_test png_writer_test
  grab_session_test capture_screen_x11_test x11_capture_test x11_visuals_test idle_timer_test
  round_trip_watchdog_test
  orphan_reaper_test"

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
  # shellcheck disable=SC2086
  cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target $TSAN_TESTS
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  # Only these executables are built here, so they run directly rather than through ctest.
  failed=""
  for t in $TSAN_TESTS; do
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
