#!/usr/bin/env bash
# Free-running speed of the whole process, side by side in one run: `norvane render` of each
# file against ffmpeg's own demuxer (`ffmpeg -v error -i FILE -c copy -f null -`) and against
# `cat FILE > /dev/null` from the page cache, five runs of each, alternating; prints the
# medians and the ratios. Figures only.
#
#   bench/free_running.sh NORVANE_TOOL FILE...
set -euo pipefail

tool=$1
shift
runs=5

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Wall seconds of one run of the command given.
seconds() {
  local began ended
  began=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  ended=$(date +%s.%N)
  awk -v a="${began}" -v b="${ended}" 'BEGIN { print b - a }'
}

# Each file once first, as JSON: a run that fails stops the script here rather than being timed.
echo "One run of each file (norvane render --json):"
for file in "$@"; do
  figures=$("${tool}" render --json "${file}")
  printf '%-22s %s\n' "$(basename "${file}")" "${figures}"
done
echo

printf '%-22s %10s %10s %10s %14s %14s\n' file norvane_s ffmpeg_s cat_s "ffmpeg/norvane" "norvane/cat"
for file in "$@"; do
  cat "${file}" >/dev/null  # in the page cache for all three
  norvane=() ffmpeg=() cat=()
  for _ in $(seq "${runs}"); do
    norvane+=("$(seconds "${tool}" render --json "${file}")")
    ffmpeg+=("$(seconds ffmpeg -v error -i "${file}" -c copy -f null -)")
    cat+=("$(seconds sh -c "cat '${file}' > /dev/null")")
  done
  n=$(printf '%s\n' "${norvane[@]}" | median)
  f=$(printf '%s\n' "${ffmpeg[@]}" | median)
  c=$(printf '%s\n' "${cat[@]}" | median)
  printf '%-22s %10.3f %10.3f %10.3f %13.2fx %13.1fx\n' "$(basename "${file}")" "${n}" "${f}" "${c}" \
    "$(awk -v a="${f}" -v b="${n}" 'BEGIN { print a / b }')" \
    "$(awk -v a="${n}" -v b="${c}" 'BEGIN { print a / b }')"
done
