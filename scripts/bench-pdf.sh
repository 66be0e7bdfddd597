#!/usr/bin/env bash
# Times the tool's PDF of a 50-page fine TIFF fax file side by side with
# libtiff's tiff2pdf on the same file: the best of REPS runs of each, taken
# in turn, and the ratio. The pages are text set by netpbm (pbmtext), each
# page its own, made into fax blocks and a TIFF by the tool. Also times the
# PDF of the same pages as fax blocks.
#
# Usage: scripts/bench-pdf.sh [TAVIK] [REPS]   (defaults: build/release/tools/tavik, 7)
# Needs netpbm (pbmtext, pnmenlarge, pnmpad, ppmtobmp) and tiff2pdf (libtiff-tools).
set -euo pipefail

tool=$(realpath "${1:-build/release/tools/tavik}")
reps=${2:-7}
pages=50
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for p in $(seq "$pages"); do
  for l in $(seq 60); do
    echo "Page $p, line $l: the quick brown fox jumps over the lazy dog $((p * l)) times; 0123456789."
  done | pbmtext -builtin fixed | pnmenlarge 2 |
    pnmpad -white -width=1728 -height=2287 -halign=0.5 -valign=0.3 | ppmtobmp -bpp=1 >page.bmp 2>/dev/null
  "$tool" -F page.bmp page.fax
  cat page.fax >>doc.fax
done
"$tool" doc.fax doc.tif

# The best wall time of a command over the runs, in milliseconds.
declare -A best
run() {
  local name=$1
  shift
  local start end ms
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  ms=$(((end - start) / 1000))
  if [ -z "${best[$name]:-}" ] || [ "$ms" -lt "${best[$name]}" ]; then best[$name]=$ms; fi
}
for _ in $(seq "$reps"); do
  run tiff2pdf tiff2pdf -o t2p.pdf doc.tif
  run tavik "$tool" doc.tif doc.pdf
  run tavik-fax "$tool" doc.fax fax.pdf
done

ms() { printf '%d.%03d ms' $(($1 / 1000)) $(($1 % 1000)); }
echo "$pages fine pages, TIFF of $(stat -c %s doc.tif) bytes; best of $reps runs"
echo "  tiff2pdf doc.tif:        $(ms "${best[tiff2pdf]}")  ($(stat -c %s t2p.pdf) bytes of PDF)"
echo "  tavik doc.tif doc.pdf:   $(ms "${best[tavik]}")  ($(stat -c %s doc.pdf) bytes of PDF)"
echo "  tavik doc.fax doc.pdf:   $(ms "${best[tavik-fax]}")"
echo "  tiff2pdf / tavik:        $(awk -v a="${best[tiff2pdf]}" -v b="${best[tavik]}" 'BEGIN { printf "%.1f", a / b }')x"
