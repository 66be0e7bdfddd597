#!/usr/bin/env bash
# The WAV import side by side with ffmpeg: TavikWavToIff in modes 0, 1 and 2
# and ffmpeg making the same 8000 Hz mono 16-bit samples of the same file,
# each as a process of its own, in interleaved rounds. Prints the median time,
# the peak resident set of each process, and the time as a ratio of ffmpeg's.
#   bench/wav_import.sh BUILD_DIR [WAV [ROUNDS]]
# BUILD_DIR holds libtavik.so. Without WAV, one hour of 44100 Hz stereo is
# made from samples/speech.iff with sox (635 MB, in a scratch folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/wav_import.sh BUILD_DIR [WAV [ROUNDS]]}" && pwd)
wav=${2:-}
rounds=${3:-5}
for tool in ffmpeg /usr/bin/time cc; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/driver.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include "tavik.h"
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    TavikResult r = TavikWavToIff(argv[1], argv[2], (unsigned char)atoi(argv[3]), -26.0);
    if (r != TAVIK_OK) fprintf(stderr, "TavikWavToIff: 0x%X\n", (unsigned)r);
    return r == TAVIK_OK ? 0 : 1;
}
EOF
cc -O2 -I"$root/include" "$work/driver.c" -L"$build" -ltavik -Wl,-rpath,"$build" -o "$work/driver"

if [[ -z $wav ]]; then
  command -v sox >/dev/null || { echo "needs sox to make the recording" >&2; exit 1; }
  sox -t raw -r 8000 -e signed -b 16 -c 1 "$root/samples/speech.iff" -r 44100 -c 2 "$work/piece.wav" remix 1 1v0.8
  seconds=$(soxi -D "$work/piece.wav")
  copies=$(awk -v s="$seconds" 'BEGIN { print int(3600 / s) + 1 }')
  pieces=()
  for ((i = 0; i < copies; i++)); do pieces+=("$work/piece.wav"); done
  sox "${pieces[@]}" "$work/hour.wav" trim 0 3600
  rm "$work/piece.wav"
  wav=$work/hour.wav
fi

jobs=("tavik mode 0" "tavik mode 1" "tavik mode 2" "ffmpeg")
run() {  # run JOB: prints "seconds peak_kB"
  local out=$work/out.raw
  case $1 in
    "tavik mode "*) /usr/bin/time -f "%e %M" -o "$work/t" "$work/driver" "$wav" "$out" "${1##* }" ;;
    ffmpeg) /usr/bin/time -f "%e %M" -o "$work/t" ffmpeg -nostdin -loglevel error -y -i "$wav" -ar 8000 -ac 1 \
      -f s16le "$out" ;;
  esac
  cat "$work/t"
}
declare -A times peaks
for ((r = 0; r < rounds; r++)); do
  for job in "${jobs[@]}"; do
    read -r t m < <(run "$job")
    times[$job]+="$t "
    peaks[$job]+="$m "
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
most() { tr ' ' '\n' | grep . | sort -g | tail -1; }

echo "$(basename "$wav"): $(stat -c %s "$wav") bytes, $rounds interleaved rounds"
ffmpegTime=$(median <<<"${times[ffmpeg]}")
printf '%-14s %10s %12s %10s\n' job "time (s)" "peak (MiB)" "vs ffmpeg"
for job in "${jobs[@]}"; do
  t=$(median <<<"${times[$job]}")
  m=$(most <<<"${peaks[$job]}")
  awk -v j="$job" -v t="$t" -v m="$m" -v f="$ffmpegTime" 'BEGIN { printf "%-14s %10.2f %12.1f %9.2fx\n", j, t, m / 1024, t / f }'
done
