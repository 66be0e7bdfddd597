#!/usr/bin/env bash
# Round trips of the bundled speech sample through each codec (and voice
# blocks) with the tavik tool, and the sizes and SNR figures of each.
#   scripts/demo.sh [BUILD_FOLDER]   (default: build; the tool is BUILD_FOLDER/tools/tavik)
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $build = /* ]] || build=$PWD/$build
tavik=$build/tools/tavik
sample=$root/samples/speech.iff
if [[ ! -x $tavik ]]; then
  echo "demo.sh: $tavik not found; build the project into $build first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bytes=$(stat -c %s "$sample")
awk -v b="$bytes" 'BEGIN { printf "Round trips of samples/speech.iff: %d bytes, %d samples, %.2f s at 8000 Hz\n\n", b, b / 2, b / 16000 }'
printf '%-6s %12s %14s %5s %9s %11s\n' codec "coded bytes" "decoded bytes" lag "SNR dB" "segSNR dB"
for codec in g721:g721 oki:vox sbc:sbc vbk:vbk; do
  name=${codec%%:*}
  coded=$work/speech.${codec##*:}
  decoded=$work/$name.iff
  "$tavik" "$sample" "$coded"
  "$tavik" "$coded" "$decoded"
  "$tavik" compare --align "$sample" "$decoded" | awk -v name="$name" \
    -v coded="$(stat -c %s "$coded")" -v decoded="$(stat -c %s "$decoded")" '
      { value[$1] = $2 }
      END { printf "%-6s %12d %14d %5d %9s %11s\n", name, coded, decoded, value["lag"], value["snr"], value["segsnr"] }'
done
