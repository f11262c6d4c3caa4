#!/usr/bin/env bash
# Runs every test of a build folder with ctest, on every core, printing the
# output of the tests that fail; then, after ctest's summary, a line for each
# reason tests were skipped for, with how many (skipped-tests.sh, which reads
# the console output kept in Testing/Temporary/LastTestOutput.log and ctest's
# LastTest.log). The script's status is ctest's.
# Usage: run-ctest.sh BUILD_DIR
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
cd "${1:?usage: run-ctest.sh BUILD_DIR}"
console=Testing/Temporary/LastTestOutput.log
rm -f "$console"
status=0
ctest --output-on-failure -j"$(nproc)" --output-log "$console" || status=$?
"$scripts"/skipped-tests.sh "$console" Testing/Temporary/LastTest.log || true
exit "$status"
