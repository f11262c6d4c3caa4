#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test. After ctest's
# summary, a line for each reason tests were skipped for, with how many; the
# script's status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
console=Testing/Temporary/LastTestOutput.log
rm -f "$console"
status=0
ctest --output-on-failure -j"$(nproc)" --output-log "$console" || status=$?
../scripts/skipped-tests.sh "$console" Testing/Temporary/LastTest.log || true
exit "$status"
