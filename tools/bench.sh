#!/usr/bin/env bash
# Runs the side-by-side benchmarks (ours against cat, cp, plastimatch, NumPy
# or our own single-thread run, alternately, outputs checked) and writes one
# Markdown table to build/bench.md. Exit code non-zero when an output was wrong.
#   tools/bench.sh [name ...]     names: iaea split_merge volume project gamma
#                                 iron doseeval kxr psanalysis (default: all; split_merge
#                                 holds the dose merge too)
# VOREN_BENCH_REPEATS (>= 3) sets the runs of each side; VOREN_BENCH_DIR the
# folder of the large files (default: the system's temporary folder).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VOREN_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bin"
# The OpenMP wait policy the program sets for itself at start-up.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
ALL=(iaea split_merge volume project gamma iron doseeval kxr psanalysis)
declare -A PROGRAM=(
  [iaea]="bench_iaea_bench" [split_merge]="bench_split_merge_bench" [volume]="bench_volume_bench"
  [project]="bench_project_bench" [gamma]="bench_gamma_plastimatch"
  [iron]="bench_iron_bench" [doseeval]="bench_doseeval_bench" [kxr]="bench_kxr_bench"
  [psanalysis]="bench_psanalysis_bench")
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${ALL[@]}")

MD="$BUILD/bench.md"
mkdir -p "$BUILD"
{
  echo "# Benchmarks"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Each side runs alternately (A B A B ...); ratio = median of the anchor / median of ours (> 1: ours faster)."
  echo
  echo "| bench | workload | timing | anchor | anchor min / median | ours | ours min / median | anchor/ours | goal | outputs | load before → after |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} > "$MD"
export VOREN_BENCH_MD="$MD"

failed=0
for n in "${names[@]}"; do
  prog="${PROGRAM[$n]:-}"
  if [ -z "$prog" ]; then echo "unknown benchmark: $n" >&2; failed=1; continue; fi
  if [ ! -x "$BIN/$prog" ]; then
    echo "| $n | not built ($prog) | | | | | | | | WRONG | |" >> "$MD"
    failed=1
    continue
  fi
  echo "== $n ($prog)"
  if ! "$BIN/$prog" --side-by-side; then
    echo "| $n | exited with an error | | | | | | | | WRONG | |" >> "$MD"
    failed=1
  fi
done
echo
cat "$MD"
exit $failed
