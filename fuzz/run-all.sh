#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a given time
# on its seed corpus, a few at a time, then prints executions, speed and
# coverage per target.
#
#   fuzz/run-all.sh [seconds per target] [targets at once] [target ...]
#
# Defaults: 60 seconds, 2 at a time, every target. Environment:
#   VZ_FUZZ_BUILD  build folder (default build-fuzz in the source tree)
#   VZ_FUZZ_OUT    where the grown corpora, logs and crash files go
#                  (default fuzz-out in the source tree; both are ignored by git)
#   VZ_FUZZ_MAX_LEN  largest input in bytes (default 16384)
#   VZ_FUZZ_JOBS_BUILD  parallel compile jobs (default 4)
# The seed corpora in fuzz/corpus/<target> are only read, never changed.
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
parallel="${2:-2}"
shift $(( $# > 2 ? 2 : $# ))
build="${VZ_FUZZ_BUILD:-$src/build-fuzz}"
out="${VZ_FUZZ_OUT:-$src/fuzz-out}"
maxlen="${VZ_FUZZ_MAX_LEN:-16384}"
buildjobs="${VZ_FUZZ_JOBS_BUILD:-4}"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed for the fuzz targets" >&2
  exit 1
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVZ_BUILD_FUZZ=ON \
  -DVZ_BUILD_TESTS=OFF -DVZ_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$src"/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$f" .cpp)")
  done
fi
cmake --build "$build" -j"$buildjobs" --target "${targets[@]}" >/dev/null

# Undefined behaviour stops a target like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

mkdir -p "$out"
run_one() {
  local t="$1"
  local work="$out/$t"
  mkdir -p "$work/corpus"
  local seeds=()
  [ -d "$src/fuzz/corpus/$t" ] && seeds=("$src/fuzz/corpus/$t")
  # Leak checks stay on; a slow input (over 10 s) or one that needs more than
  # 2 GB counts as a finding too.
  # The readers' own messages on standard output and error are closed off
  # (libFuzzer keeps its own copy of standard error for its reports).
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

printf '%-18s %12s %9s %7s %8s %s\n' target executions exec/s cov features findings
for t in "${targets[@]}"; do
  log="$out/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '(DONE|NEW|REDUCE|pulse|INITED) +cov:' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$out/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-18s %12s %9s %7s %8s %s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$findings"
done
