#!/usr/bin/env bash
# Builds the benchmarks in the release preset and runs every one, printing their figures.
# Arguments go to each benchmark (for example --benchmark_filter=stream). With
# NORVANE_BENCH_BUILD_DIR set, builds there instead of the preset's directory, same flags.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
[ "${jobs}" -le 8 ] || jobs=8

if [ -n "${NORVANE_BENCH_BUILD_DIR:-}" ]; then
  build=${NORVANE_BENCH_BUILD_DIR}
  cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  build=build/release
  cmake --preset release >/dev/null
fi

# The benchmarks that this configuration defines (only the tool's without Google Benchmark).
benches=()
for target in formats_bench allocator_bench streaming_bench tool_memory_bench; do
  if ninja -C "${build}" -t query "bench/${target}" >/dev/null 2>&1; then benches+=("${target}"); fi
done
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks are configured" >&2
  exit 1
fi

echo "=== build: ${benches[*]} (${build})"
cmake --build "${build}" -j "${jobs}" --target "${benches[@]}"

for target in "${benches[@]}"; do
  echo
  echo "=== ${target}"
  "${build}/bench/${target}" "$@"
done
