#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset), replays each target's saved corpus
# (fuzz/corpus/<target>, plus the test files for the stream reader), then fuzzes each target
# for a bounded time. New inputs go to build/fuzz/work/<target>, not into the saved corpus.
#   FUZZ_SECONDS  seconds of fuzzing per target (default 60; 0 only replays)
#   FUZZ_JOBS     targets fuzzed at once (default: the number of processors)
#   FUZZ_TARGETS  the targets to run (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a targets <<< "${FUZZ_TARGETS:-adts_header bit_reader stream_reader registry_file clsid_string}"
bin=build/fuzz/fuzz
work=build/fuzz/work

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"

# Extra seed folders and options per target.
seeds() {
  case "$1" in
    stream_reader) echo "tests/data samples" ;;
    *) echo "" ;;
  esac
}
options() {
  case "$1" in
    stream_reader) echo "-max_len=32768" ;;
    registry_file) echo "-max_len=4096 -dict=fuzz/registry_file.dict" ;;
    *) echo "-max_len=256" ;;
  esac
}

failed=0
echo "=== fuzz: replay the saved corpus"
for t in "${targets[@]}"; do
  mkdir -p "${work}/${t}"
  # shellcheck disable=SC2046
  if ! "${bin}/${t}_fuzz" -runs=0 -artifact_prefix="${work}/${t}/" $(options "$t") \
      "fuzz/corpus/${t}" $(seeds "$t") > "${work}/${t}/replay.log" 2>&1; then
    echo "${t}: replay FAILED"; tail -n 40 "${work}/${t}/replay.log"; failed=1
  else
    echo "${t}: $(grep -c . <(ls "fuzz/corpus/${t}")) saved inputs replayed"
  fi
done
[ "${failed}" -eq 0 ] || exit 1
[ "${seconds}" -gt 0 ] || exit 0

echo "=== fuzz: ${seconds} s per target, ${jobs} at a time"
run_one() {
  local t=$1
  # shellcheck disable=SC2046
  "${bin}/${t}_fuzz" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="${work}/${t}/" $(options "$t") \
      "${work}/${t}" "fuzz/corpus/${t}" $(seeds "$t") > "${work}/${t}/fuzz.log" 2>&1
}
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "${jobs}" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "${t}: $(grep -o 'Done [0-9]* runs in [0-9]* second' "${work}/${t}/fuzz.log" | tail -n 1)"
  else
    echo "${t}: FAILED (input saved in ${work}/${t}/)"; tail -n 40 "${work}/${t}/fuzz.log"; failed=1
  fi
done
exit "${failed}"
