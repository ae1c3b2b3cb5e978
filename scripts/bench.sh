#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds a Release tree in build-bench/, runs every
# benchmark under bench/ and prints one Markdown table with a row per figure:
# what was measured, its value and unit, the reference it is compared with
# (measured in the same run) and the ratio value / reference.
#
#   bash scripts/bench.sh
#
# A second table gives the port accesses per byte of every operation on each
# virtual board and chip revision (bench_port_accesses), with the time it
# predicts at 1 us per access (wire and chip times: the virtual chip keeps real
# time), the ratio to `write --plain` (every byte programmed, then one verify
# pass) measured in the same run, and the floor of the write (the fewest
# accesses per byte the smart write's guarantees allow for the same data) with
# the ratio to it. The benchmark rounds the time to whole seconds itself; this
# script only splits them into minutes and seconds, so both show the same.
#
# Each program's own output is kept in build-bench/bench-logs/, the tables in
# build-bench/bench-report.md. Needs no display: the window benchmarks run on
# the offscreen platform. JOBS=N limits the build to N parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything but the table goes to the standard error stream.
bash scripts/deps.sh >&2

build=build-bench
started=$(date +%s)
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DALDRABM_WERROR=ON >&2
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target benchmarks >&2
built=$(date +%s)

export QT_QPA_PLATFORM=offscreen
unset ALDRABM_PORT ALDRABM_HOME

logs="$build/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"
rows="$logs/rows.tsv"
: >"$rows"
accesses="$logs/accesses.tsv"
: >"$accesses"
failed=()

# Markdown table cells: a '|' inside a text would start a new column.
cell() { printf '%s' "$1" | sed 's/|/\\|/g'; }

while IFS= read -r program; do
  [ -n "$program" ] || continue
  echo "running $program ..." >&2
  t0=$(date +%s%N)
  status=0
  "$build/bin/$program" >"$logs/$program.txt" 2>&1 || status=$?
  t1=$(date +%s%N)
  ms=$(((t1 - t0) / 1000000))
  printf '  %s: %d.%d s, exit code %d\n' "$program" $((ms / 1000)) $((ms % 1000 / 100)) "$status" >&2
  if [ "$status" -ne 0 ]; then
    failed+=("$program (exit code $status, see $logs/$program.txt)")
    continue
  fi
  if ! grep -q $'^REPORT\t' "$logs/$program.txt"; then
    failed+=("$program (no figures reported, see $logs/$program.txt)")
    continue
  fi
  grep $'^ACCESSES\t' "$logs/$program.txt" | cut -f2- >>"$accesses" || true
  grep $'^REPORT\t' "$logs/$program.txt" | while IFS=$'\t' read -r _ what value unit reference ratio; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$program" "$what" "$value" "$unit" "$reference" "$ratio"
  done >>"$rows"
done <"$build/benchmarks.txt"

finished=$(date +%s)
report="$build/bench-report.md"
{
  echo "| program | what | value | unit | reference | ratio |"
  echo "|---|---|---:|---|---|---:|"
  while IFS=$'\t' read -r program what value unit reference ratio; do
    echo "| $(cell "$program") | $(cell "$what") | $(cell "$value") | $(cell "$unit") | $(cell "$reference") | $(cell "$ratio") |"
  done <"$rows"
  if [ -s "$accesses" ]; then
    echo
    echo "Port accesses per byte, the whole flash of each virtual board (on a real port one access takes about 1 us;"
    echo "the virtual chip keeps its datasheet times on the same clock); the floor is the fewest accesses per byte"
    echo "a write of the same data can make under the smart write's guarantees (bench/drivers/README.md):"
    echo
    echo "| board | chip revision | data | accesses per byte | predicted time at 1 us per access | ratio to --plain | floor (accesses per byte) | ratio to the floor |"
    echo "|---|---|---|---:|---:|---:|---:|---:|"
    # Fields as bench_port_accesses prints them after ACCESSES: board, data,
    # accesses per byte, whole seconds (already rounded), ratio to --plain,
    # chip revision, floor, ratio to the floor ("-" where a row has none).
    while IFS=$'\t' read -r board data perbyte seconds ratio revision floor tofloor; do
      echo "| $(cell "$board") | $(cell "${revision:--}") | $(cell "$data") | $perbyte | $((seconds / 60)) min $(printf '%02d' $((seconds % 60))) s | $ratio | ${floor:--} | ${tofloor:--} |"
    done <"$accesses"
  fi
  echo
  echo "ratio = value / reference, both from the same run. Release build; $(nproc) cores," \
    "load average $load_at_start at the start; build $((built - started)) s, benchmarks $((finished - built)) s."
  for f in "${failed[@]}"; do echo "FAILED: $f"; done
} >"$report"
cat "$report"
[ ${#failed[@]} -eq 0 ]
