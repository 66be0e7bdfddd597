#!/usr/bin/env bash
# Installs what is missing, builds tavik and runs the round trips of the
# bundled speech sample through G.721, OKI ADPCM, SBC and voice blocks
# (scripts/demo.sh), with the sizes and SNR figures of each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
scripts/demo.sh build/release
