#!/usr/bin/env bash
# Measures the throughput of batch conversion: FILES one-minute voice-block
# files, made with the tool from the bundled speech, converted to WAV by one
# tavik process with -j 1, 2, 4, 8 and one thread per processor; then, with
# as many processes at once, by xargs -P over one tavik process a file, and
# by xargs -P over one sox process a file (the same minutes as WAV to IMA
# ADPCM, a codec of like weight); and, as the ceiling of the machine for
# this work, one tavik -j 1 process a processor, each on its share of the
# list, which share nothing but the disk. Prints files per second for each,
# and, where the benchmarks are built, how much one copy a processor of the
# in-memory decoder slows each copy down.
#   scripts/batch-scaling.sh TOOL [SCRATCH [FILES [REPEAT]]]
# SCRATCH (default: a new folder in /dev/shm, so that the disk does not set
# the pace; give one on a disk to measure that) holds the files and the
# library's temporary files ($TMP) and is removed at the end. FILES defaults
# to 10000; the outputs need about 1 MB a file, the inputs 0.14 MB. Each
# figure is the best of REPEAT runs (default 3), as other work on the
# machine only ever slows a run down.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:?usage: $0 TOOL [SCRATCH [FILES]]}")
scratch=${2:-$(mktemp -d /dev/shm/tavik-scaling.XXXXXX)}
files=${3:-10000}
repeat=${4:-3}
cores=$(nproc)
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p iff gen tmp
export TMP=$scratch/tmp

# 100 different minutes: the sample's speech repeated, each from another
# offset, made voice blocks by the tool; then copied into folders of 1000.
speech=$root/samples/speech.iff
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$speech"; done >speech10.iff
for k in $(seq 0 99); do
  dd if=speech10.iff of=iff/m$k.iff bs=64K iflag=skip_bytes,count_bytes skip=$((k * 2374)) count=960000 status=none
done
"$tool" -q -d gen --to vbk iff/*.iff
for i in $(seq 0 $((files - 1))); do
  mkdir -p in/d$((i / 1000))
  cp gen/m$((i % 100)).vbk in/d$((i / 1000))/f$i.vbk
done
find in -name '*.vbk' | sort >list.txt
awk '{n = $0; sub(/.*\//, "", n); sub(/\.vbk$/, ".wav", n); print $0, "out/" n}' list.txt >pairs.txt
cat list.txt | xargs cat >/dev/null  # the inputs in the page cache

once() {  # once COMMAND...: runs it into a new out/, prints files per second
  local start end
  rm -rf out && mkdir out && sync
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$files / ($end - $start)" | bc -l | xargs printf '%.0f'
}

rate() {  # rate COMMAND...: the best files per second of REPEAT runs
  local best=0 r input
  input=$(mktemp)
  cat >"$input"
  for _ in $(seq "$repeat"); do
    r=$(once "$@" <"$input")
    ((r > best)) && best=$r
  done
  rm -f "$input" && rm -rf out
  echo "$best"
}

echo "$files one-minute voice-block files to WAV, $cores processors, in $scratch"
printf '%-34s %10s\n' "run" "files/s"
declare -A threads
batch() { "$tool" -q -j "$1" -d out --to wav --files-from list.txt </dev/null; }
for j in 2 4 8; do
  threads[$j]=$(rate batch "$j" </dev/null)
done
# -j 1 and one thread a processor in turns, so that a slow spell of the
# machine (other guests on its host) falls on both alike.
threads[1]=0 threads[$cores]=0
for _ in $(seq "$repeat"); do
  for j in 1 "$cores"; do
    r=$(once batch "$j")
    ((r > threads[$j])) && threads[$j]=$r
  done
done
rm -rf out
for j in 1 2 4 8 "$cores"; do
  printf '%-34s %10s\n' "tavik -j $j" "${threads[$j]}"
done
printf '%-34s %10.2f\n' "  ratio to cores x -j 1" "$(echo "${threads[$cores]} / ($cores * ${threads[1]})" | bc -l)"
split -n l/"$cores" -d -a 3 list.txt share.
shares() {
  for share in share.*; do "$tool" -q -j 1 -d out --to wav --files-from "$share" & done
  wait
}
printf '%-34s %10s\n' "$cores processes of tavik -j 1" "$(rate shares </dev/null)"
printf '%-34s %10s\n' "xargs -P $cores, a tavik a file" "$(rate xargs -P "$cores" -n 2 "$tool" <pairs.txt)"

# The WAV files of one more batch are sox's inputs.
"$tool" -q -d wav --to wav --files-from list.txt
awk '{n = $0; sub(/.*\//, "", n); sub(/\.vbk$/, ".wav", n); print "wav/" n, "-e ima-adpcm", "out/" n}' list.txt \
  >sox.txt
printf '%-34s %10s\n' "xargs -P $cores, a sox a file (IMA)" "$(rate xargs -P "$cores" -n 4 sox <sox.txt)"

# What the machine allows for the decoding alone, with no file at all: the
# benchmarks' in-memory SBC decoder, one copy, then one copy a processor at
# once; the ratio of the two speeds is the most that any batch could reach.
bench=$(dirname "$tool")/../bench/tavik_bench
if [[ -x $bench ]]; then
  decode() { "$bench" --benchmark_filter='^SbcDecode$' --benchmark_min_time=3 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"SbcDecode"/ { print $3 }'; }
  alone=$(decode)
  together=$(for _ in $(seq "$cores"); do decode & done | awk '{ s += $1 } END { print s / NR }')
  printf '%-34s %10.2f\n' "in-memory decoder, $cores at once" "$(echo "$alone / $together" | bc -l)"
fi
