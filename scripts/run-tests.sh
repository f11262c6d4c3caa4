#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test
# (run-ctest.sh: after ctest's summary, a line for each reason tests were
# skipped for, with how many; the script's status is ctest's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec scripts/run-ctest.sh build
