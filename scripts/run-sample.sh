#!/usr/bin/env bash
# Installs the packages, builds the two programs (VizivivazeZE and
# ZudizozideBatch, in build/bin/), makes a synthetic bracket of
# three exposures (2400 x 1600, a dark room with a bright window, with EXIF
# exposure data) and runs VizivivazeZE on it: the merged HDR image, the
# results of the four tone mappers and five blends land in build/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The two programs and the sample maker; the test command builds the rest.
scripts/build.sh VizivivazeZE ZudizozideBatch make_sample_bracket
out="$PWD/build/sample"
rm -rf "$out"
mkdir -p "$out"
build/tools/make_sample_bracket "$out" >/dev/null
echo "== Built-in presets"
build/bin/VizivivazeZE -x list || true
echo "== Merging the sample bracket in $out, tone-mapping it and blending it"
cd "$out"
../bin/VizivivazeZE -mp "$(nproc)" -3 -t1 -t2 -x Optimizer -x Balancer -0 -1 -x Intensive -x Natural -x Interior \
  -ofdf results.txt \
  sample_1.jpg sample_2.jpg sample_3.jpg || echo "(exit status $?)"
echo "== What the run wrote ($out/results.txt):"
cat results.txt
