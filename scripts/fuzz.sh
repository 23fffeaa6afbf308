#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, starting from the seed
# corpus in fuzz/corpus/<target> (copied, so runs never change the repository).
#   scripts/fuzz.sh build-fuzz 600     # a longer run
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/$name/"; fi
  echo "-- $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$work/$name" 2>"$work/$name.log" || {
    tail -40 "$work/$name.log"; exit 1; }
  grep -E "^Done|#[0-9]+.*DONE" "$work/$name.log" | tail -1 || true
done
