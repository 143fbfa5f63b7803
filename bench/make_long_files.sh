#!/usr/bin/env bash
# Makes the long files the playback benchmarks run on, in DIR: a minute encoded by ffmpeg's
# real encoders (a tone with noise, so that AAC frame sizes vary), repeated to length. The
# AMR file is the storage format's magic followed by the minute's frames again and again; an
# ADTS stream is self-framed, so its minutes simply follow one another. Never committed:
# 10 h of AAC at 128 kbit/s is 590 MB.
#
#   bench/make_long_files.sh DIR   -> DIR/amr_12k2_10h.amr DIR/aac_128k_10h.aac DIR/aac_128k_1h.aac
set -euo pipefail
dir=$1
if ! command -v ffmpeg >/dev/null; then
  echo "make_long_files: ffmpeg (with libopencore-amrnb, Debian's ffmpeg) is needed" >&2
  exit 1
fi
mkdir -p "${dir}"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "sine=f=440:d=60:sample_rate=8000" -f lavfi -i "anoisesrc=d=60:r=8000:a=0.1" \
  -filter_complex amix=inputs=2 -ar 8000 -ac 1 -c:a libopencore_amrnb -b:a 12.2k "${dir}/minute.amr"
ff -f lavfi -i "sine=f=440:d=60:sample_rate=44100" -f lavfi -i "anoisesrc=d=60:r=44100:a=0.1" \
  -filter_complex amix=inputs=2 -ar 44100 -ac 2 -c:a aac -b:a 128k -f adts "${dir}/minute.aac"

tail -c +7 "${dir}/minute.amr" > "${dir}/minute.amr.frames"
{ printf '#!AMR\n'; for _ in $(seq 600); do cat "${dir}/minute.amr.frames"; done; } > "${dir}/amr_12k2_10h.amr"
for _ in $(seq 60); do cat "${dir}/minute.aac"; done > "${dir}/aac_128k_1h.aac"
for _ in $(seq 10); do cat "${dir}/aac_128k_1h.aac"; done > "${dir}/aac_128k_10h.aac"
rm -f "${dir}/minute.amr" "${dir}/minute.aac" "${dir}/minute.amr.frames"
