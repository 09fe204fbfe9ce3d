#!/bin/sh
# Builds the Debian package (make package), checks it with lintian (no errors) and
# hardening-check, installs it with apt-get, checks what it installed (both programs on PATH
# and printing the version, the Python client importable, both units accepted by
# systemd-analyze verify, the settings and logrotate conffiles, the README and the protocol
# guide, the service user, no launcher started), then removes it (only the conffiles stay) and
# purges it and checks that none of its files is left. The machine is left as it was found: the package is purged on every exit, and a service
# user that the check made is deleted.
#
# It installs packages, so it runs only where that is allowed and harmless:
#   ZDV_PACKAGE_CHECK=1  run; a missing prerequisite is a failure
#   ZDV_PACKAGE_CHECK=0  skip
#   unset                run as root or with password-less sudo, where apt-get and
#                        systemd-analyze are present and the package is not installed already
#                        (a machine's own installation is never touched); skip elsewhere
#
# Usage: scripts/check-package.sh   (environment: PACKAGE_BUILD_DIR, default build-package)
set -eu
cd "$(dirname "$0")/.."

PACKAGE=zoderuzedivev
PACKAGE_BUILD_DIR="${PACKAGE_BUILD_DIR:-build-package}"
MODE="${ZDV_PACKAGE_CHECK:-}"

skip() {
  if [ "$MODE" = "1" ]; then
    echo "check-package: FAILED: $1 (ZDV_PACKAGE_CHECK=1)" >&2
    exit 1
  fi
  echo "check-package: skipped: $1 (ZDV_PACKAGE_CHECK=1 runs it anyway, =0 skips it quietly)"
  exit 0
}

fail() {
  echo "check-package: FAILED: $1" >&2
  exit 1
}

[ "$MODE" = "0" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo -n"
else
  skip "installing packages needs root or password-less sudo"
fi
for tool in apt-get dpkg systemd-analyze; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "ok installed"; then
  skip "$PACKAGE is installed on this machine already, and the check would remove it"
fi

mkdir -p "$PACKAGE_BUILD_DIR"
log="$PACKAGE_BUILD_DIR/check-package.log"
make --no-print-directory package PACKAGE_BUILD_DIR="$PACKAGE_BUILD_DIR" >"$log" 2>&1 ||
  { tail -n 40 "$log"; fail "make package (log: $log)"; }
version="$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$(ls "$PWD/$PACKAGE_BUILD_DIR/${PACKAGE}_${version}"-*.deb)"
echo "check-package: built $deb"

echo "== lintian"
status=0
lintian --fail-on error "$deb" >"$PACKAGE_BUILD_DIR/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$PACKAGE_BUILD_DIR/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (status $status)"

user_existed=0
getent passwd "$PACKAGE" >/dev/null && user_existed=1
cleanup() {
  if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "installed"; then
    $SUDO apt-get purge -y -q "$PACKAGE" >/dev/null 2>&1 || true
  fi
  if [ "$user_existed" -eq 0 ] && getent passwd "$PACKAGE" >/dev/null; then
    $SUDO userdel "$PACKAGE" || true
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "== apt-get install"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "$deb" \
  >>"$log" 2>&1 || { tail -n 40 "$log"; fail "apt-get install (log: $log)"; }
files="$(dpkg-query -L "$PACKAGE")"

for program in zoderuzedivev zoderuzedivev-driver; do
  path="$(command -v "$program")" || fail "$program is not on PATH"
  echo "$files" | grep -qx "$path" || fail "$program on PATH is $path, not the package's"
done
for call in "zoderuzedivev -version" "zoderuzedivev --version" \
  "zoderuzedivev-driver --version"; do
  said="$($call)" || fail "$call: status $?"
  [ "$said" = "${call%% *} $version" ] || fail "$call printed '$said', not '${call%% *} $version'"
done
echo "check-package: both programs run from PATH and print version $version"
# The secure link's module loads from beside the installed program: the CA file is what fails.
said="$(DISPLAY= zoderuzedivev -tlsca /nonexistent -host localhost -port 1 -bin /bin/true 2>&1)" &&
  fail "the launcher accepted a missing CA file"
echo "$said" | grep -q '^Unable to set up TLS: .*/nonexistent' ||
  fail "the launcher did not load its TLS module: $said"
echo "check-package: the launcher loads its TLS module"
# So does the backtrace module: without a display, the display is what fails.
said="$(env -u DISPLAY zoderuzedivev -backtrace -host localhost -port 1 -bin /bin/true 2>&1)" &&
  fail "the launcher started without a display"
echo "$said" | grep -q '^Unable to determine which X11 server' ||
  fail "the launcher did not load its backtrace module: $said"
echo "check-package: the launcher loads its backtrace module"
if echo "$files" | grep -q '/dist-packages/zoderuzedivev/__init__\.py$'; then
  (cd / && /usr/bin/python3 -c 'import zoderuzedivev') || fail "the Python client does not import"
  echo "check-package: the Python client imports"
fi

for name in zoderuzedivev.service zoderuzedivev@.service; do
  unit="$(echo "$files" | grep -F "/systemd/system/$name")" || fail "no unit $name installed"
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  echo "check-package: systemd-analyze verify accepts $unit"
done
conffiles="/etc/default/$PACKAGE /etc/logrotate.d/$PACKAGE"
for f in $conffiles /usr/share/doc/$PACKAGE/README.md /usr/share/doc/$PACKAGE/protocol.md; do
  echo "$files" | grep -qx "$f" && [ -s "$f" ] || fail "$f is not installed"
done
[ "$(dpkg-query -W -f='${Conffiles}' "$PACKAGE" | awk '{print $1}' | xargs)" = "$conffiles" ] ||
  fail "the conffiles are not $conffiles"
if command -v logrotate >/dev/null 2>&1; then
  logrotate --debug "/etc/logrotate.d/$PACKAGE" >>"$log" 2>&1 || fail "logrotate refuses its rule"
fi
# Shipped as the unit's defaults, the settings start nothing: no unit is enabled.
pgrep -u "$PACKAGE" >/dev/null 2>&1 && fail "a process of $PACKAGE runs after installing"
echo "check-package: the conffiles and the docs are in place, and nothing was started"
getent passwd "$PACKAGE" >/dev/null || fail "no service user $PACKAGE after installing"

echo "== hardening-check"
# Control-flow marks are not checked: Debian 12's start files carry none, so no program has them.
module="$(echo "$files" | grep '/zoderuzedivev-tls\.so$')" || fail "no TLS module installed"
backtrace="$(echo "$files" | grep '/zoderuzedivev-backtrace\.so$')" ||
  fail "no backtrace module installed"
coredump="$(echo "$files" | grep '/zoderuzedivev-coredump\.so$')" ||
  fail "no core dump module installed"
hardening-check --nocfprotection "$(command -v zoderuzedivev)" \
  "$(command -v zoderuzedivev-driver)" || fail "hardening-check"
hardening-check --nocfprotection "$backtrace" || fail "hardening-check $backtrace"
# Built with the same flags, but none of the module's few libc calls has a size the compiler
# can check, so no fortified call is there to find.
hardening-check --nocfprotection --nofortify "$module" || fail "hardening-check $module"
# The same for the core writer: its reads and writes go to buffers of sizes known only at run
# time.
hardening-check --nocfprotection --nofortify "$coredump" || fail "hardening-check $coredump"

echo "== apt-get remove, purge"
$SUDO apt-get remove -y -q "$PACKAGE" >>"$log" 2>&1 ||
  { tail -n 40 "$log"; fail "apt-get remove (log: $log)"; }
# Left files: those of the package's list that still exist, but the ones named in $1.
left_files() {
  left=""
  for f in $files; do
    case " $1 " in *" $f "*) continue ;; esac
    if [ -f "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
  done
  echo "$left"
}
left="$(left_files "$conffiles")"
[ -z "$left" ] || fail "apt-get remove left:$left"
for f in $conffiles; do
  [ -f "$f" ] || fail "apt-get remove took the conffile $f, which stays until a purge"
done
$SUDO apt-get purge -y -q "$PACKAGE" >>"$log" 2>&1 || fail "apt-get purge (log: $log)"
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "installed"; then
  fail "$PACKAGE is still known to dpkg after purge"
fi
left="$(left_files "")"
[ -z "$left" ] || fail "apt-get purge left:$left"
for d in /var/log/$PACKAGE /var/lib/$PACKAGE; do
  [ ! -e "$d" ] || fail "apt-get purge left $d"
done
echo "check-package: passed"
