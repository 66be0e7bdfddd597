#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# while on a copy of its seed corpus in fuzz/corpus/<name without fuzz_>.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_FOLDER]   (default: 60 build/fuzz)
# A crash leaves its input in BUILD_FOLDER/findings/<target>/ and fails.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-build/fuzz}
[[ $build = /* ]] || build=$root/$build
cd "$root"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVIK_BUILD_FUZZ=ON -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_TOOLS=OFF -DTAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

status=0
for target in "$build"/fuzz/fuzz_*; do
  [[ -x $target && -f $target ]] || continue
  name=$(basename "$target")
  seeds=$root/fuzz/corpus/${name#fuzz_}
  work=$build/corpus/${name#fuzz_}
  findings=$build/findings/$name
  mkdir -p "$work" "$findings"
  [[ -d $seeds ]] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" 2>"$build/$name.log"; then
    status=1
    tail -40 "$build/$name.log"
  fi
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)" "$build/$name.log" || true
done
exit $status
