#!/usr/bin/env bash
# Runs the side-by-side benchmarks (ours against cat, cp, plastimatch, dcmdump,
# NumPy or our own single-thread run; at least five rounds, the order turned
# each round, medians, outputs checked by value) and writes one Markdown table
# to build/bench.md, each figure beside its goal with "met" or "missed", the
# missed goals listed last.
#   tools/bench.sh [name ...]     names: see ALL below (default: all;
#                                 split_merge holds the dose merge too)
# The exit code is non-zero only when an output was wrong (or a benchmark
# program died); a missed goal is reported, not failed.
# VOREN_BENCH_REPEATS (>= 5) sets the rounds of each comparison; VOREN_BENCH_DIR
# the folder of the large files (default: the system's temporary folder).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VOREN_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bin"
# The OpenMP wait policy is not set here: the program sets its own at start-up,
# and so do the benchmark programs and their children (the programs compared
# against run with the environment this script was given).

declare -A PROGRAM
# --- Phase spaces, merges, DICOM, thread scaling and the other windows' work.
PROGRAM[iaea]=bench_iaea_bench
PROGRAM[split_merge]=bench_split_merge_bench
PROGRAM[dicom]=bench_dicom_bench
PROGRAM[scaling]=bench_scaling_bench
PROGRAM[iron]=bench_iron_bench
PROGRAM[doseeval]=bench_doseeval_bench
PROGRAM[kxr]=bench_kxr_bench
PROGRAM[psanalysis]=bench_psanalysis_bench
FILES_ROWS=(iaea split_merge dicom scaling iron doseeval kxr psanalysis)
# --- Loading, start-up, gamma and DVH through the program.
PROGRAM[volume]=bench_volume_bench
PROGRAM[project]=bench_project_bench
PROGRAM[gamma]=bench_gamma_plastimatch
# The DRR against plastimatch drr, both whole processes.
PROGRAM[drr]=bench_drr_plastimatch
# The program's road as a user meets it: volume files against cat, a batch's
# start-up, the gamma macro against plastimatch gamma, DVHs against plastimatch dvh.
PROGRAM[mainroad]=bench_mainroad_bench
LOAD_ROWS=(mainroad volume project gamma drr)

ALL=("${FILES_ROWS[@]}" "${LOAD_ROWS[@]}")
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${ALL[@]}")

MD="$BUILD/bench.md"
MISSED="$BUILD/bench-missed.txt"
mkdir -p "$BUILD"
: > "$MISSED"
{
  echo "# Benchmarks"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Each comparison runs both sides in at least five rounds, the order turned each round (A B, B A, ...);"
  echo "ratio = median of the anchor / median of ours (> 1: ours faster). \"timing\" says how both sides are timed."
  echo
  echo "| bench | workload | timing | anchor | anchor min / median | ours | ours min / median | figure | goal | verdict | outputs | load before → after |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
} > "$MD"
export VOREN_BENCH_MD="$MD" VOREN_BENCH_MISSED="$MISSED"

failed=0
# One benchmark program's rows: its --side-by-side mode.
run_rows() {
  local n="$1" prog="${PROGRAM[$1]:-}"
  if [ -z "$prog" ]; then
    echo "unknown benchmark: $n" >&2
    echo "- $n: unknown benchmark — not run" >> "$MISSED"
    return
  fi
  if [ ! -x "$BIN/$prog" ]; then
    echo "| $n | not built ($prog) | | | | | | | | not run | | |" >> "$MD"
    echo "- $n: $prog not built — not run" >> "$MISSED"
    return
  fi
  echo "== $n ($prog)"
  "$BIN/$prog" --side-by-side
  local rc=$?
  if [ $rc -eq 1 ]; then
    failed=1  # the program found a wrong output (its rows say which)
  elif [ $rc -ne 0 ]; then
    echo "| $n | ended with status $rc | | | | | | | | | WRONG | |" >> "$MD"
    failed=1
  fi
}

for n in "${names[@]}"; do run_rows "$n"; done
{
  echo
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  if [ -s "$MISSED" ]; then
    echo "## Goals missed or not judged"
    echo
    cat "$MISSED"
  else
    echo "## Every goal met"
  fi
} >> "$MD"
echo
cat "$MD"
exit $failed
