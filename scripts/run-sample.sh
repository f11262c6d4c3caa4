#!/usr/bin/env bash
# Installs the packages, builds the program, makes a small synthetic bracket
# with EXIF exposure data and runs VizivivazeZE on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
out="$PWD/build/sample"
rm -rf "$out"; mkdir -p "$out"
if [ -x build/tools/make_sample_bracket ]; then
  build/tools/make_sample_bracket "$out"
fi
echo "== VizivivazeZE usage"
build/bin/VizivivazeZE | head -n 20
echo "== Built-in presets"
build/bin/VizivivazeZE -x list || true
if ls "$out"/*.jpg >/dev/null 2>&1; then
  echo "== Merging the sample bracket in $out into a 32-bit HDR image, tone-mapping it and blending it"
  (cd "$out" && ../bin/VizivivazeZE -3 -t2 -0 -1 -x Intensive -x Natural -ofdf results.txt sample_1.jpg sample_2.jpg sample_3.jpg) ||
    echo "(exit status $?)"
  echo "== Results in $out:"
  ls -l "$out"
  if [ -f "$out/results.txt" ]; then
    echo "== List of what the run wrote ($out/results.txt):"
    cat "$out/results.txt"
  fi
fi
