#!/usr/bin/env bash
# Says, after a ctest run, how many tests were skipped and why: one line for
# each reason, the most frequent first ("84 tests skipped: <reason>").
# Which tests were skipped comes from ctest's own summary in its console
# output (CTEST_OUTPUT, as written by ctest --output-log), since the log's
# per-test status says "Passed" for some skips; why comes from the message
# each test printed with its skip in LastTest.log (a GoogleTest skip prints
# "<file>:<line>: Skipped", the message, then "[  SKIPPED ] <test>", or
# first the trace of a SCOPED_TRACE).
# Prints nothing when no test was skipped or the output cannot be read.
# Usage: skipped-tests.sh CTEST_OUTPUT LAST_TEST_LOG
set -euo pipefail
output=${1:?usage: skipped-tests.sh CTEST_OUTPUT LAST_TEST_LOG}
log=${2:?usage: skipped-tests.sh CTEST_OUTPUT LAST_TEST_LOG}
[ -r "$output" ] || exit 0
[ -r "$log" ] || log=/dev/null

awk '
  # ctest output: "The following tests did not run:", then one line per
  # test ("<tab>  12 - Suite.Name (Skipped)"), then an empty line.
  FNR == NR {
    if ($0 ~ /^The following tests did not run:/) { listing = 1; next }
    if (listing && $0 !~ /[^ \t]/) { listing = 0; next }
    if (listing && $0 ~ /^[ \t]*[0-9]+ - .* \(Skipped\)[ \t]*$/) skipped[$1 + 0] = 1
    next
  }
  # LastTest.log: a block per test opens with "<number>/<total> Testing: <name>".
  /^[0-9]+\/[0-9]+ Testing: / { test = substr($0, 1, index($0, "/") - 1) + 0; inMessage = 0; next }
  !(test in skipped) || (test in reason) { next }
  # The message ends where GoogleTest closes the skip or adds its trace.
  inMessage && (/^\[  SKIPPED \]/ || /^Google Test trace:/) {
    reason[test] = text == "" ? "no reason given in its output" : text
    inMessage = 0
    next
  }
  inMessage { line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line); if (line != "") text = text == "" ? line : text " " line; next }
  /: Skipped$/ { inMessage = 1; text = ""; next }
  END {
    for (t in skipped) count[t in reason ? reason[t] : "no reason given in its output"]++
    for (r in count) printf "%d\t%s\n", count[r], r
  }
' "$output" "$log" | sort -t "$(printf '\t')" -k1,1nr -k2 |
  awk -F '\t' '{ printf "%d %s skipped: %s\n", $1, $1 == 1 ? "test" : "tests", $2 }'
