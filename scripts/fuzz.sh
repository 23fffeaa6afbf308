#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, starting from the seed
# corpus in fuzz/corpus/<target> (copied, so runs never change the repository).
# A fuzzer keeps one core busy, so as many run at once as there are cores.
#   scripts/fuzz.sh build-fuzz 600     # a longer run
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-15}
jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fuzzes one target; on a finding prints the end of its log and fails.
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/$name/"; fi
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$work/$name" 2>"$work/$name.log"; then
    echo "-- $name failed:"
    tail -40 "$work/$name.log"
    return 1
  fi
  echo "-- $name for ${seconds}s: $(grep -E "^Done|#[0-9]+.*DONE" "$work/$name.log" | tail -1 || true)"
}

pids=()
failed=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
  fuzz_one "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
