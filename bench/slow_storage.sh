#!/usr/bin/env bash
# Opening and playing files as from a slow device: every read of a regular file is charged at
# RATE bytes a second (default 10 MB/s, a USB stick or a network share over Wi-Fi) by a
# preloaded library, the bytes still coming from the page cache. For each file it prints how
# long `norvane info` takes, then, from `norvane render --json --speed 1`: the Load call, the
# first sample at the renderer (from the start of Load), when the duration became exact, the
# length changes the graph got, and the latency of 50 seeks while playing (median and max).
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
# One key of a JSON line, "null" when it is absent.
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print("null" if v is None else v)' "$1" "$2"; }
latencies() {
  python3 -c 'import json,sys,statistics as s; v=json.loads(sys.argv[1]).get("seekLatencyMs") or [0]; print("%.2f %.2f" % (s.median(v), max(v)))' "$1"
}

echo "device speed: ${rate} bytes/s"
printf '%-22s %9s %9s %9s %9s %8s %9s %9s %9s\n' file size_MB info_s load_s first_s exact_s lengths seek_med seek_max
for file in "$@"; do
  cat "${file}" >/dev/null  # the page cache holds it; only the charged time is slow
  size=$(stat -c %s "${file}")
  info=$(seconds slow "${tool}" info "${file}")
  play=$(slow "${tool}" render --json --speed 1 --for 3 "${file}")
  seeks=$(slow "${tool}" render --json --speed 1 --seek-every 0.05 "${file}")
  read -r median max <<<"$(latencies "${seeks}")"
  printf '%-22s %9.1f %9s %9.3f %9.3f %9s %8s %9s %9s\n' "$(basename "${file}")" \
    "$(awk -v s="${size}" 'BEGIN { print s / 1e6 }')" "${info}" \
    "$(field "${play}" loadSeconds)" "$(field "${play}" firstSampleSeconds)" \
    "$(field "${play}" durationExactSeconds)" "$(field "${play}" lengthChanges)" "${median}" "${max}"
done
