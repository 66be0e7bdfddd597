#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, benchmarking and
# fuzzing tavik need, if any is missing. Run as root (or it uses sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev binutils pkg-config
  clang-format     # the format check of CI
  libgtest-dev libgmock-dev libbenchmark-dev
  libspandsp-dev   # peer implementation for the tests and benchmarks
  sox              # peer OKI coder for the tests
  libsndfile1-dev  # peer WAV reader and writer for the tests
  libgsm1-dev      # GSM 06.10 coder of the library (and peer packer of the tests)
  libgsm-tools     # toast: peer raw GSM writer and reader for the tests
  ffmpeg           # peer MS GSM WAV writer and reader for the tests
  netpbm           # pbmtog3, g3topbm, pnmtotiff: peer G3 and TIFF coders for the fax tests and benchmarks
  libtiff-dev      # peer TIFF reader and writer for the fax tests and benchmark
  libtiff-tools    # tiff2pdf, the peer of the PDF benchmark; fax2tiff, tiffcp, tiffset, tiffdump: TIFF files of other programs for the tool's tests
  libpng-dev       # the tool's PNG writer (and the PNG reader of its tests)
  qpdf poppler-utils ghostscript  # qpdf --check, pdfinfo, pdftoppm and gs: the checks of the tool's PDF files
  man-db groff-base  # man -l and groff: the manual-page test renders both pages
  jq bc            # the benchmark scripts' figures (bench/perf-table.sh, scripts/batch-scaling.sh)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
