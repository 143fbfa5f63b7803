#!/usr/bin/env bash
# Builds the release preset and measures, in one run: free-running speed of `norvane render`
# against ffmpeg's demuxer and cat on 10 h AMR and AAC files; real-time playback (read-ahead,
# samples alive, resident memory, seeking and stopping while playing, many filters in one
# process); a recording played at real time while a writer in the same process appends to it;
# opening and seeking as from a slow device; then the Google Benchmark programs. The long
# files are made with ffmpeg in a temporary folder and removed at the end. Arguments go to the
# Google Benchmark programs (for example --benchmark_filter=stream). With
# NORVANE_BENCH_BUILD_DIR set, builds there instead of the preset's directory, same flags.
# NORVANE_BENCH_SECONDS sets how long each real-time run plays (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
[ "${jobs}" -le 4 ] || jobs=4

if [ -n "${NORVANE_BENCH_BUILD_DIR:-}" ]; then
  build=${NORVANE_BENCH_BUILD_DIR}
  cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  build=build/release
  cmake --preset release >/dev/null
fi

# The other benchmark programs that this configuration defines (only the tool's memory
# benchmark without Google Benchmark).
benches=()
for target in formats_bench allocator_bench streaming_bench tool_memory_bench; do
  if ninja -C "${build}" -t query "bench/${target}" >/dev/null 2>&1; then benches+=("${target}"); fi
done

echo "=== build: norvane playback_bench growing_file_bench ${benches[*]} (${build})"
cmake --build "${build}" -j "${jobs}" --target norvane playback_bench growing_file_bench \
  slow_storage_shim "${benches[@]}"

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
export NORVANE_REGISTRY="${work}/registry.json"
"${build}/tools/norvane" register >/dev/null

echo
echo "=== long files (ffmpeg's encoders, a minute repeated)"
bash bench/make_long_files.sh "${work}"
ls -l "${work}"/*.amr "${work}"/*.aac | awk '{ print $5, $NF }'

echo
echo "=== free-running: norvane render vs ffmpeg -c copy -f null - vs cat (median of 5, alternating)"
bash bench/free_running.sh "${build}/tools/norvane" "${work}/amr_12k2_10h.amr" "${work}/aac_128k_10h.aac"

echo
echo "=== real-time playback"
"${build}/bench/playback_bench" --seconds "${NORVANE_BENCH_SECONDS:-5}" --filters 200 \
  "${work}/amr_12k2_10h.amr" "${work}/aac_128k_1h.aac"

echo
echo "=== a recording played while it is written (writer and player at real time)"
"${build}/bench/growing_file_bench" --seconds 20 "${work}/amr_12k2_10h.amr" "${work}/aac_128k_1h.aac"

echo
echo "=== slow storage: opening, first sample and seeks with reads charged at 10 MB/s"
bash bench/slow_storage.sh "${build}/tools/norvane" "${build}/bench/libslow_storage_shim.so" \
  10000000 "${work}/aac_128k_1h.aac" "${work}/amr_12k2_10h.amr"

for target in "${benches[@]}"; do
  echo
  echo "=== ${target}"
  "${build}/bench/${target}" "$@"
done
