#!/usr/bin/env bash
# The speed table: each row ours next to its peer in the same run, as a
# ratio (these machines are noisy; a ratio of interleaved runs holds where
# a time alone does not).
#   G.721 encode and decode, ns per sample, against spandsp's G.726-32
#   T.4 recoding (TavikTiff2Faxblk, TavikFaxblk2Tiff) on the eight layouts,
#     against libtiff decoding the same TIFF
#   TavikBmpToFax of a 1728 x 2200 page in process (rows in memory; a BMP
#     file), and the whole tool process, against the whole pbmtog3 process
#   WAV import of one hour of 44.1 kHz stereo: time and peak memory against
#     ffmpeg (bench/wav_import.sh)
#   bench/perf-table.sh BUILD_DIR [REPETITIONS]
# BUILD_DIR is a build with the benchmarks (the release preset's
# build/release). REPETITIONS (default 5) runs of each benchmark are taken
# in random interleaving; the table shows their medians.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/perf-table.sh BUILD_DIR [REPETITIONS]}" && pwd)
reps=${2:-5}
bench=$build/bench/tavik_bench
[[ -x $bench ]] || { echo "no $bench: build the release preset" >&2; exit 1; }
for tool in jq bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_filter='^(G721/|FaxT4/(Tiff2Faxblk|Faxblk2Tiff)/|FaxBmp/(rows|bmp|process)/)' \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"$work/bench.json"

# value NAME FIELD: the field (real_time or a counter) of NAME's median.
value() {
  jq -r --arg name "$1_median" --arg field "$2" \
    '[.benchmarks[] | select(.name == $name) | .[$field]] | first // "nan"' "$work/bench.json"
}

row() { printf '| %-62s | %-30s | %-12s |\n' "$1" "$2" "$3"; }
row "Work" "Figures (medians)" "Ratio"
row "---" "---" "---"
for way in encode decode; do
  ours=$(value "G721/$way/tavik" ns_per_sample)
  theirs=$(value "G721/$way/spandsp" ns_per_sample)
  # The counter is seconds per sample.
  row "G.721 $way vs spandsp G.726-32" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f vs %.2f ns/sample", a * 1e9, b * 1e9 }')" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2fx faster", b / a }')"
done
for fn in Tiff2Faxblk Faxblk2Tiff; do
  for layout in fo1_eol_std fo1_eol_fine fo1_eol8_std fo1_eol8_fine fo2_eol_std fo2_eol_fine fo2_eol8_std \
    fo2_eol8_fine; do
    x=$(value "FaxT4/$fn/$layout/manual_time" x_libtiff)
    pages=$(value "FaxT4/$fn/$layout/manual_time" pages/s)
    row "Tavik$fn $layout vs libtiff" "$(printf '%.0f pages/s' "$pages")" \
      "$(awk -v x="$x" 'BEGIN { printf "%.2fx faster", x }')"
  done
done
# The rows in memory, one page after another (the caches warm), and the BMP
# file, each page after a pbmtog3 process (which leaves them cold).
us=$(value "FaxBmp/rows/tavik" real_time)
row "TavikBmpToFax 1728x2200 from rows in memory, page after page" "$(printf '%.3f ms a page' "$(echo "$us / 1000" | bc -l)")" ""
us=$(value "FaxBmp/bmp/tavik/manual_time" real_time)
x=$(value "FaxBmp/bmp/tavik/manual_time" x_pbmtog3)
row "TavikBmpToFax 1728x2200 BMP file vs pbmtog3 process" "$(printf '%.3f ms a page' "$(echo "$us / 1000" | bc -l)")" \
  "$(awk -v x="$x" 'BEGIN { printf "%.1fx faster", x }')"
us=$(value "FaxBmp/process/tavik/manual_time" real_time)
x=$(value "FaxBmp/process/tavik/manual_time" x_pbmtog3)
row "tavik page.bmp page.fax process vs pbmtog3 process" "$(printf '%.2f ms' "$(echo "$us / 1000" | bc -l)")" \
  "$(awk -v x="$x" 'BEGIN { printf "%.2fx faster", x }')"

if command -v ffmpeg >/dev/null && command -v sox >/dev/null; then
  "$here/wav_import.sh" "$build" "" "$reps" >"$work/wav.txt"
  read -r _ _ _ t0 m0 r0 < <(grep '^tavik mode 0' "$work/wav.txt")
  read -r _ f fm _ < <(grep '^ffmpeg' "$work/wav.txt")
  row "WavToIff 1 h 44.1 kHz stereo vs ffmpeg" "$t0 s, $m0 MiB peak (ffmpeg $f s, $fm MiB)" \
    "$(awk -v r="${r0%x}" 'BEGIN { printf "%.2fx of the time", r }')"
else
  row "WavToIff 1 h 44.1 kHz stereo vs ffmpeg" "needs ffmpeg and sox" ""
fi
