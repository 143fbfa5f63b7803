#!/usr/bin/env bash
# Opening and playing files as from a slow device: every read of a regular file is charged at
# RATE bytes a second (default 10 MB/s, a USB stick or a network share over Wi-Fi) by a
# preloaded library, the bytes still coming from the page cache. For each file it prints:
#   - how long `norvane info` takes (it waits for the exact duration) and its walkSeconds;
#   - from `norvane render --json --speed 1`, played for long enough for the walk to end: the
#     Load call, the first sample at the renderer and the time until the duration was exact
#     (all from the start of Load), beside the time one plain read of the whole file takes at
#     that rate (cat, charged the same way) and their ratio, and the length changes the graph
#     got;
#   - the latency of 50 seeks while playing at 1x, from the SetPositions call to the first
#     sample of the new segment at the renderer: to places past the part of the file walked
#     so far (started right after the first sample, while the walk goes on; fewer than 50 when
#     the walk ended first), and to places anywhere (median and max of each).
# Figures only.
#
#   bench/slow_storage.sh NORVANE_TOOL SHIM_LIBRARY [RATE] FILE...
set -euo pipefail

tool=$1
shim=$2
shift 2
rate=10000000
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  rate=$1
  shift
fi

slow() { LD_PRELOAD="${shim}" NORVANE_SLOW_BYTES_PER_SECOND="${rate}" "$@"; }
seconds() {
  local began ended
  began=$(date +%s.%N)
  "$@" >/dev/null
  ended=$(date +%s.%N)
  awk -v a="${began}" -v b="${ended}" 'BEGIN { printf "%.3f", b - a }'
}
# One key of a JSON line as a number with three decimals, "null" when it is absent or null.
field() {
  python3 -c 'import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print("null" if v is None else ("%.3f" % v if isinstance(v, float) else v))' "$1" "$2"
}
# "COUNT, median M ms, max X ms" of a run's seekLatencyMs.
latencies() {
  python3 -c 'import json,sys,statistics as s
v=json.loads(sys.argv[1]).get("seekLatencyMs") or []
print("%d, median %.2f ms, max %.2f ms" % (len(v), s.median(v), max(v)) if v else "none")' "$1"
}
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "null" || b <= 0) print "-"; else printf "%.2fx", a / b }'
}

echo "device speed: ${rate} bytes/s"
for file in "$@"; do
  cat "${file}" >/dev/null  # the page cache holds it; only the charged time is slow
  size=$(stat -c %s "${file}")
  info=$(seconds slow "${tool}" info "${file}")
  walk=$(field "$(slow "${tool}" info --json "${file}")" walkSeconds)
  read=$(seconds slow cat "${file}")
  # Long enough for a walk that shares the device with playback to end.
  play_for=$(awk -v s="${size}" -v r="${rate}" 'BEGIN { printf "%.0f", 2 * s / r + 2 }')
  play=$(slow "${tool}" render --json --speed 1 --for "${play_for}" "${file}")
  exact=$(field "${play}" durationExactSeconds)
  beyond=$(slow "${tool}" render --json --speed 1 --seek-every 0.05 --beyond-walk "${file}")
  anywhere=$(slow "${tool}" render --json --speed 1 --seek-every 0.05 "${file}")
  echo
  echo "$(basename "${file}") ($(awk -v s="${size}" 'BEGIN { printf "%.1f", s / 1e6 }') MB)"
  echo "  info:                ${info} s (walkSeconds ${walk})"
  echo "  Load:                $(field "${play}" loadSeconds) s"
  echo "  first sample:        $(field "${play}" firstSampleSeconds) s"
  echo "  exact duration:      ${exact} s; one read of the file ${read} s; $(ratio "${exact}" "${read}")"
  echo "  length changes:      $(field "${play}" lengthChanges)"
  echo "  seeks past the walk: $(latencies "${beyond}")"
  echo "  seeks anywhere:      $(latencies "${anywhere}")"
done
