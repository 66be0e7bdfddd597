#!/usr/bin/env bash
# Builds the library at a base commit and in the working tree, runs the same
# driver (scripts/outputs/driver.c: every export on a fixed set of inputs)
# against both, and compares every output and result code byte for byte.
#   scripts/compare-outputs.sh [BASE_COMMIT]   (default: HEAD)
# Prints one line per output that differs; exits 1 if any does. Against a
# base older than an export, that export's outputs are "only in the working
# tree" (the driver looks the newer exports up at run time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-HEAD}
work=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

build() {  # build SOURCE BUILD
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
    -DTAVIK_BUILD_TOOLS=OFF -DTAVIK_BUILD_BENCH=OFF -DTAVIK_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$2" --target tavik >/dev/null
  cc -std=c99 -O1 -I"$1/include" "$root/scripts/outputs/driver.c" -L"$2" -ltavik -Wl,-rpath,"$2" -o "$2/driver"
}

git -C "$root" worktree add --detach "$work/base" "$base" >/dev/null 2>&1
build "$work/base" "$work/base-build"
build "$root" "$work/head-build"
for side in base head; do
  mkdir -p "$work/out-$side"
  (cd "$work" && TMP="$work" "$work/$side-build/driver" "$work/out-$side" "$root/samples/speech.iff")
done

status=0
files=$(cd "$work/out-base" && ls)
for f in $files; do
  if ! cmp -s "$work/out-base/$f" "$work/out-head/$f"; then
    echo "differs: $f"
    status=1
  fi
done
for f in $(cd "$work/out-head" && ls); do
  [[ -e $work/out-base/$f ]] || { echo "only in the working tree: $f"; status=1; }
done
count=$(echo "$files" | wc -w)
bytes=$(du -sb "$work/out-base" | cut -f1)
if [[ $status == 0 ]]; then
  echo "identical: $count outputs ($bytes bytes) of $(git -C "$root" rev-parse --short "$base") and the working tree"
fi
exit $status
