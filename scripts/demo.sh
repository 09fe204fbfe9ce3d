#!/bin/sh
# The main job: one whole session of the reference driver against the launcher and the
# sample X11 target, on a private Xvfb unless DISPLAY names a server.
#   scripts/demo.sh [BUILD_DIR]        (default: build)
# Writes BUILD_DIR/demo/screenshot.png, crashlog.txt, backtrace.txt and session.txt, prints a
# summary, and stops everything it started.
# With DEMO_TLS=1 the link runs over mutual TLS, with a CA and certificates made on the spot,
# into BUILD_DIR/demo-tls.
set -eu

BUILD_DIR=${1:-build}
LAUNCHER=$BUILD_DIR/bin/zoderuzedivev
DRIVER=$BUILD_DIR/bin/zoderuzedivev-driver
TARGET=$BUILD_DIR/targets/demo_window_target
OUT=$BUILD_DIR/demo
[ "${DEMO_TLS:-}" = 1 ] && OUT=$BUILD_DIR/demo-tls
CRASHLOG_HEADER="QUARN-CRASHLOG V1 launcher Linux-x86_64"
# The target crashes this long after its start: after both screenshots, before the status poll
# gives up.
CRASH_AFTER_MS=4000

say() { printf 'demo: %s\n' "$*"; }
fail() {
  say "$*" >&2
  exit 1
}

for program in "$LAUNCHER" "$DRIVER" "$TARGET"; do
  [ -x "$program" ] || fail "$program is missing; build first (make build)"
done

XVFB_PID=""
DRIVER_PID=""
cleanup() {
  status=$?
  trap - EXIT INT TERM HUP
  # The driver stops the launcher it started (and the launcher its target) when told to end.
  if [ -n "$DRIVER_PID" ] && kill -0 "$DRIVER_PID" 2>/dev/null; then
    kill -TERM "$DRIVER_PID" 2>/dev/null || true
    wait "$DRIVER_PID" 2>/dev/null || true
  fi
  if [ -n "$XVFB_PID" ]; then
    kill -TERM "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -f "$OUT/xvfb.display"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

rm -rf "$OUT"
mkdir -p "$OUT"

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || fail "no DISPLAY and no Xvfb (make deps installs it)"
  # -displayfd: the server picks a free display number itself and writes it to descriptor 3.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 \
    3>"$OUT/xvfb.display" 2>"$OUT/xvfb.log" &
  XVFB_PID=$!
  tries=0
  while ! grep -q '[0-9]' "$OUT/xvfb.display" 2>/dev/null; do
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start; see $OUT/xvfb.log"
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "Xvfb did not report its display within 10 s"
    sleep 0.1
  done
  DISPLAY=:$(tr -dc '0-9' <"$OUT/xvfb.display")
  export DISPLAY
  say "started a private Xvfb (pid $XVFB_PID) on $DISPLAY"
else
  say "using the X server on $DISPLAY"
fi

# A CA, the driver's certificate for 127.0.0.1 and the launcher's client certificate.
TLS_DRIVER=""
TLS_LAUNCHER=""
if [ "${DEMO_TLS:-}" = 1 ]; then
  command -v openssl >/dev/null 2>&1 || fail "no openssl (make deps installs it)"
  TLS=$OUT/tls
  mkdir -p "$TLS"
  EC="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
  LEAF="basicConstraints=critical,CA:FALSE"
  # shellcheck disable=SC2086
  {
    openssl req -x509 $EC -subj "/CN=Demo CA" -keyout "$TLS/ca.key" -out "$TLS/ca.pem"
    openssl req -x509 -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" $EC -subj "/CN=localhost" \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "$LEAF" \
      -keyout "$TLS/driver.key" -out "$TLS/driver.pem"
    openssl req -x509 -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" $EC -subj "/CN=launcher" \
      -addext "$LEAF" -keyout "$TLS/launcher.key" -out "$TLS/launcher.pem"
  } >"$TLS/openssl.log" 2>&1 || fail "could not make the certificates; see $TLS/openssl.log"
  chmod 600 "$TLS"/*.key
  TLS_DRIVER="--tls-cert=$TLS/driver.pem --tls-key=$TLS/driver.key --tls-client-ca=$TLS/ca.pem"
  TLS_LAUNCHER="-o -tlsca -o $TLS/ca.pem -o -tlscert -o $TLS/launcher.pem -o -tlskey"
  TLS_LAUNCHER="$TLS_LAUNCHER -o $TLS/launcher.key"
  say "made a CA and certificates in $TLS; the link runs over mutual TLS"
fi

say "running the session (about 6 s); the transcript goes to $OUT/session.txt"
# shellcheck disable=SC2086
"$DRIVER" $TLS_DRIVER --launcher "$LAUNCHER" $TLS_LAUNCHER -o -verbosity -o FINE -o -backtrace \
  handshake \
  start expect-status=RUNNING \
  sleep ms=1500 \
  screenshot png="$OUT/screenshot.png" expect-blank=no \
  screenshot known=seen known-timeout=2000 expect-image=no \
  status expect-status=CRASHED retry=10000 crashlog="$OUT/crashlog.txt" \
    backtrace="$OUT/backtrace.txt" \
  shutdown \
  -- "$TARGET" --crash-after-ms "$CRASH_AFTER_MS" >"$OUT/session.txt" 2>&1 &
DRIVER_PID=$!
driver_status=0
wait "$DRIVER_PID" || driver_status=$?
DRIVER_PID=""
cat "$OUT/session.txt"
echo

[ "$driver_status" -eq 0 ] || fail "the session did not go as expected (driver status $driver_status)"
[ -s "$OUT/screenshot.png" ] || fail "no screenshot was written"
[ "$(head -c 8 "$OUT/screenshot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "$OUT/screenshot.png is not a PNG file"
[ "$(head -n 1 "$OUT/crashlog.txt" | tr -d '\r')" = "$CRASHLOG_HEADER" ] ||
  fail "$OUT/crashlog.txt does not start with \"$CRASHLOG_HEADER\""

# The sample program crashes in its function Crash(), which the backtrace names.
grep -q '^  #0  0x[0-9a-f]* .*Crash()' "$OUT/backtrace.txt" ||
  fail "$OUT/backtrace.txt does not name the crashing function Crash() in frame #0"

digest=$(sed -n 's/^ *md5: //p' "$OUT/session.txt" | head -n 1)
size=$(sed -n 's/^ *image: png \([0-9]*x[0-9]*\).*/\1/p' "$OUT/session.txt" | head -n 1)
say "the session went as expected:"
say "  handshake, start, screenshot, the same screenshot as known, the crash, shutdown"
say "  screenshot: $OUT/screenshot.png ($size, $digest)"
say "  again:      known to the driver, no image sent"
say "  crash log:  $OUT/crashlog.txt ($(wc -l <"$OUT/crashlog.txt") lines, \"$CRASHLOG_HEADER\" first)"
say "  backtrace:  $OUT/backtrace.txt ($(grep -c '^  #' "$OUT/backtrace.txt") frames, $(sed -n 1p "$OUT/backtrace.txt" | cut -d: -f1))"
say "  transcript: $OUT/session.txt"
