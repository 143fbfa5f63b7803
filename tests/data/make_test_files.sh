#!/bin/sh
# Makes the encoder-made test files of this folder (see README.md). Needs ffmpeg built with
# libopencore-amrnb (Debian: ffmpeg and libavcodec-extra), sox and espeak-ng.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sources: a short spoken sentence, the same with a second of silence on either side of a
# repeat (for DTX), and tones.
espeak-ng -v en -s 160 -w short.wav "Norvane reads adaptive multi rate and A A C files."
sox short.wav -r 8000 -c 1 short8k.wav
sox -n -r 8000 -c 1 silence1.wav trim 0 1.0
sox short8k.wav silence1.wav short8k.wav dtx_src.wav
sox -n -r 44100 -c 2 tone44.wav synth 3 sine 440 sine 660 gain -6
sox -n -r 48000 -c 1 tone48.wav synth 2 sine 1000 gain -6
sox short.wav -r 48000 -c 2 speech48st.wav remix 1 1
sox -n -r 8000 -c 8 tone8ch.wav synth 1.5 sine 300 sine 400 sine 500 sine 600 sine 700 sine 800 \
  sine 900 sine 1000 gain -6

ff="ffmpeg -hide_banner -loglevel error -y"
for rate in 4750 5150 5900 6700 7400 7950 10200 12200; do
  $ff -i short8k.wav -c:a libopencore_amrnb -ar 8000 -ac 1 -b:a $rate "$here/amrnb_$rate.amr"
done
$ff -i dtx_src.wav -c:a libopencore_amrnb -ar 8000 -ac 1 -b:a 12200 -dtx 1 "$here/amrnb_12200_dtx.amr"

$ff -i tone44.wav -c:a aac -b:a 64k -f adts "$here/aac_lc_44100_stereo.aac"
$ff -i tone48.wav -c:a aac -b:a 48k -f adts "$here/aac_lc_48000_mono.aac"
$ff -i short8k.wav -c:a aac -b:a 16k -f adts "$here/aac_lc_8000_mono.aac"
$ff -i speech48st.wav -c:a aac -b:a 64k -f adts "$here/aac_lc_48000_stereo_speech.aac"
$ff -i short8k.wav -c:a aac -ar 7350 -b:a 16k -f adts "$here/aac_lc_7350_mono.aac"
$ff -i tone8ch.wav -c:a aac -b:a 32k -f adts "$here/aac_lc_8000_7_1.aac"
