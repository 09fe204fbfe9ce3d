#!/bin/sh
# Fails when a C or C++ file of the tree is not as clang-format (.clang-format) writes it, and
# shows how each one differs: scripts/check-format.sh [top of the tree]
set -eu
cd "${1:-$(dirname "$0")/..}"
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "check-format: $CLANG_FORMAT is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The tree's own files: those git tracks, or in a copy without git every source outside the
# build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files="$(git ls-files '*.h' '*.cc' '*.c')"
else
  files="$(find . -name 'build*' -prune -o \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) \
    -type f -print)"
fi
# shellcheck disable=SC2086
if ! "$CLANG_FORMAT" --dry-run --Werror $files; then
  echo "check-format: format the files above with $CLANG_FORMAT -i" >&2
  exit 1
fi
