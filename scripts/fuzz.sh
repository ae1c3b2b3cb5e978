#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets under fuzz/ with clang in build-fuzz/ and runs
# each for the given number of seconds, one after another.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# New inputs are kept in build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/<target>/ are read too); a finding is written to
# build-fuzz/artifacts/ and makes the script fail. Prints the executions of
# each target at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
[ $# -gt 0 ] && shift
case "$seconds" in ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 1 ;; esac

bash scripts/deps.sh --fuzz

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DALDRABM_FUZZ=ON -DALDRABM_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    [ "$name" = fuzz_util ] || targets+=("$name")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
failed=0
summary=()
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || { echo "no fuzz target $t" >&2; exit 1; }
  mkdir -p "$build/corpus/$t"
  log="$build/artifacts/$t.log"
  echo "== $t: ${seconds} s"
  status=ok
  if ! "$build/bin/$t" "$build/corpus/$t" "fuzz/corpus/$t" \
        -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 >"$log" 2>&1; then
    status=FINDING
    failed=1
    tail -n 60 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1 || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  summary+=("$(printf '| %-20s | %6s | %12s | %8s | %6s | %-7s |' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$status")")
done

echo
echo "| target               | s      | executions   | exec/s   | cov    | result  |"
echo "|----------------------|--------|--------------|----------|--------|---------|"
printf '%s\n' "${summary[@]}"
exit "$failed"
