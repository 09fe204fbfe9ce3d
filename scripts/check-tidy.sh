#!/bin/sh
# Fails when clang-tidy (.clang-tidy) warns about a C or C++ file of the tree, and shows each
# warning: scripts/check-tidy.sh [build dir, default build] [folder...]
# Checks the files of the given top-level folders that the build dir compiles, by default of
# every folder (a default build leaves out fuzz/, which a fuzz build compiles). The build dir
# must be configured (its compile_commands.json) and built (the generated protocol headers);
# those generated files are not checked. JOBS sets how many files are checked at once.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" 2>/dev/null && pwd)" || {
  echo "check-tidy: no build dir ${1:-$top/build}; configure and build first" >&2
  exit 1
}
RUN_CLANG_TIDY="${RUN_CLANG_TIDY:-run-clang-tidy}"
if ! command -v "$RUN_CLANG_TIDY" >/dev/null 2>&1; then
  echo "check-tidy: $RUN_CLANG_TIDY is missing (scripts/install-deps.sh installs clang-tidy)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json is missing; configure with CMake first" >&2
  exit 1
fi
cd "$top"
# The folders: those named, else those git tracks sources in, or in a copy without git every
# folder outside the build trees. Their files are checked, and so are their headers, which a
# build includes through its include roots (include-roots/<root>/<folder>/ links to <folder>/);
# generated files in the build tree are neither.
if [ "$#" -gt 1 ]; then
  shift
  folders="$(printf '%s\n' "$@")"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  folders="$(git ls-files '*.h' '*.cc' '*.c' | sed -n 's#/.*##p' | sort -u)"
else
  folders="$(find . -name 'build*' -prune -o \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) \
    -type f -print | sed -n 's#^\./\([^/]*\)/.*#\1#p' | sort -u)"
fi
escape() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }
folders="($(printf '%s\n' "$folders" | paste -sd '|'))"
sources="^$(escape "$top")/$folders/"
headers="^($(escape "$top")|$(escape "$build")/include-roots/[^/]+)/$folders/"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
"$RUN_CLANG_TIDY" -p "$build" -j "${JOBS:-$(nproc)}" -quiet -header-filter "$headers" \
  "$sources" >"$output" 2>&1 || status=$?
# Only the diagnostics: not the command run for each file nor the count of warnings clang-tidy
# filtered out, and without colour.
sed 's/\x1b\[[0-9;]*m//g' "$output" |
  grep -Ev '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)' || true
# A folder the build does not compile would pass unchecked.
if ! grep -q '^clang-tidy' "$output"; then
  echo "check-tidy: $build compiles no file of $folders" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "check-tidy: fix the warnings above (or, where the code is right as it stands, say why" \
    "in a NOLINT(check) comment)" >&2
  exit 1
fi
