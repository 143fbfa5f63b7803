#!/bin/sh
# Makes the encoder-made test files of this folder (see README.md). Needs ffmpeg built with
# libopencore-amrnb, libvo-amrwbenc and libmp3lame (Debian: ffmpeg and libavcodec-extra), sox,
# espeak-ng, a C++ compiler, id3v2, python3-mutagen and GStreamer (gstreamer1.0-tools, -plugins-good,
# -plugins-bad, -libav).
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
sox short.wav -r 16000 -c 1 wb2s.wav trim 0 2
sox short.wav -r 16000 -c 1 wbhead.wav trim 0 1
sox -n -r 16000 -c 1 silence16.wav trim 0 1.5
sox wbhead.wav silence16.wav wbhead.wav dtx16.wav

ff="ffmpeg -hide_banner -loglevel error -y"
for rate in 4750 5150 5900 6700 7400 7950 10200 12200; do
  $ff -i short8k.wav -c:a libopencore_amrnb -ar 8000 -ac 1 -b:a $rate "$here/amrnb_$rate.amr"
done
$ff -i dtx_src.wav -c:a libopencore_amrnb -ar 8000 -ac 1 -b:a 12200 -dtx 1 "$here/amrnb_12200_dtx.amr"

for rate in 6600 8850 12650 14250 15850 18250 19850 23050 23850; do
  $ff -i wb2s.wav -ar 16000 -ac 1 -c:a libvo_amrwbenc -b:a $rate -f amr "$here/amrwb_$rate.awb"
done
$ff -i dtx16.wav -ar 16000 -ac 1 -c:a libvo_amrwbenc -b:a 23850 -dtx 1 -f amr "$here/amrwb_23850_dtx.awb"
# Spliced: the magic and the first 50 frames (18 bytes each) of the 6.6 kbit/s file, then the
# last 50 frames (61 bytes each) of the 23.85 kbit/s file.
head -c $((9 + 50 * 18)) "$here/amrwb_6600.awb" > "$here/amrwb_spliced.awb"
tail -c +$((9 + 50 * 61 + 1)) "$here/amrwb_23850.awb" >> "$here/amrwb_spliced.awb"

$ff -i tone44.wav -c:a aac -b:a 64k -f adts "$here/aac_lc_44100_stereo.aac"
$ff -i tone48.wav -c:a aac -b:a 48k -f adts "$here/aac_lc_48000_mono.aac"
$ff -i short8k.wav -c:a aac -b:a 16k -f adts "$here/aac_lc_8000_mono.aac"
$ff -i speech48st.wav -c:a aac -b:a 64k -f adts "$here/aac_lc_48000_stereo_speech.aac"
$ff -i short8k.wav -c:a aac -ar 7350 -b:a 16k -f adts "$here/aac_lc_7350_mono.aac"
$ff -i tone8ch.wav -c:a aac -b:a 32k -f adts "$here/aac_lc_8000_7_1.aac"
# MPEG audio without a tag in front, so that its first bytes are a frame header.
$ff -i tone48.wav -c:a libmp3lame -b:a 32k -id3v2_version 0 "$here/mp3_48000_mono.mp3"

# Tagged files: ffmpeg's own ID3v2.4 tag, and tags of each version from the test tag writer
# (tests/formats/support/id3_tag_writer.cpp, built here on its own) around an untagged stream.
repo=$(cd "$here/../.." && pwd)
sox -n -r 44100 -c 2 tone_short.wav synth 0.5 sine 440 sine 880 gain -6
$ff -i tone_short.wav -c:a aac -b:a 48k -f adts base.aac
$ff -i tone_short.wav -c:a aac -b:a 48k -f adts -write_id3v2 1 \
  -metadata title="Tone for two" -metadata artist="Norvane" -metadata album="Test data" \
  -metadata date=2024 -metadata genre=Ambient -metadata track=1/9 \
  -metadata comment="Made by ffmpeg" -metadata copyright="2024 Norvane" \
  "$here/aac_id3v24_ffmpeg.aac"
c++ -std=c++20 -I"$repo" "$repo/tests/data/tag_file.cpp" \
  "$repo/tests/formats/support/id3_tag_writer.cpp" \
  "$repo/tests/formats/support/ape_tag_writer.cpp" -o tag_file
for kind in v22_unsync v23_false_sync v24_footer_id3v1 id3v1_only; do
  ./tag_file "$kind" base.aac "$here/aac_tagged_$kind.aac"
done

# Tags written by real taggers (Debian id3v2 and python3-mutagen): ID3v2.3 with ID3v1.1, and
# ID3v2.4 with a cover picture, multiple values and padding.
cp base.aac "$here/aac_id3v2_tool.aac"
id3v2 -t "$(printf 'T\303\255tulo')" -a "Norvane" -A "Tagged" -y 2001 -g 17 -T 5/12 -c "id3v2 tool" \
  "$here/aac_id3v2_tool.aac"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120 -frames 1 cover.jpg
cp base.aac "$here/aac_mutagen_v24_cover.aac"
/usr/bin/python3 - "$here/aac_mutagen_v24_cover.aac" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TCON, TRCK, COMM, TCOP, APIC, Encoding
t = ID3()
t.add(TIT2(encoding=Encoding.UTF16, text="Mutagen \u2713"))
t.add(TPE1(encoding=Encoding.UTF8, text=["One", "Two"]))
t.add(TALB(encoding=Encoding.LATIN1, text="Tagged"))
t.add(TDRC(encoding=Encoding.LATIN1, text="2020-01-02"))
t.add(TCON(encoding=Encoding.LATIN1, text="(13)"))
t.add(TRCK(encoding=Encoding.LATIN1, text="7/9"))
t.add(COMM(encoding=Encoding.UTF16, lang="eng", desc="", text="mutagen"))
t.add(TCOP(encoding=Encoding.LATIN1, text="2020 Norvane"))
t.add(APIC(encoding=Encoding.LATIN1, mime="image/jpeg", type=3, desc="cover",
           data=open("cover.jpg", "rb").read()))
t.save(sys.argv[1], v2_version=4, padding=lambda info: 1024)
PY

# Other writers and other places for tags: ffmpeg's APE tag; timed tags between the frames
# of joined live-streaming segments, the enhanced ID3v1 block and a damaged APE tag (tag_file);
# GStreamer's ADTS writer (aacparse) behind its ID3 tagger (with ID3v1) and its APE tagger
# (which puts the tag in front); profile 2 in every header, as some muxers write it for Low
# Complexity; sox's AMR-NB writer.
$ff -i tone_short.wav -c:a aac -b:a 48k -f adts -write_apetag 1 \
  -metadata title="Tone for two" -metadata artist="Norvane" -metadata album="Test data" \
  -metadata date=2024 -metadata genre=Ambient -metadata track=1/9 \
  -metadata comment="Made by ffmpeg" -metadata copyright="2024 Norvane" \
  "$here/aac_apev2_ffmpeg.aac"
./tag_file hls_timed base.aac "$here/aac_hls_timed_id3.aac"
./tag_file id3v1_enhanced base.aac "$here/aac_tagged_id3v1_enhanced.aac"
./tag_file ape_damaged_id3v1 base.aac "$here/aac_tagged_ape_damaged_id3v1.aac"
sox -n -r 44100 -c 2 tone_tiny.wav synth 0.2 sine 440 sine 880 gain -6
gst_tags="title=GStreamer,artist=Norvane,album=Tagged,comment=gst-launch,track-number=(guint)3,copyright=Norvane,genre=Speech"
for tagger in "id3mux write-v1=true:aac_id3mux_gstreamer" "apev2mux:aac_apev2_front_gstreamer"; do
  # shellcheck disable=SC2086 # the tagger's element and its properties
  gst-launch-1.0 -q filesrc location=tone_tiny.wav ! wavparse ! audioconvert \
    ! avenc_aac bitrate=32000 ! aacparse ! 'audio/mpeg,stream-format=adts' \
    ! taginject tags="$gst_tags" ! ${tagger%%:*} ! filesink location="$here/${tagger##*:}.aac"
done
/usr/bin/python3 - base.aac "$here/aac_lc_profile2.aac" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = 0
while at + 7 <= len(data):
    data[at + 2] = (data[at + 2] & 0x3F) | (2 << 6)  # profile 2
    at += ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
open(sys.argv[2], "wb").write(data)
PY
sox -n -r 8000 -c 1 tone8.wav synth 0.5 sine 500 gain -6
sox -D tone8.wav -t amr-nb "$here/amrnb_sox_4750.amr"

# Files of kinds the reader refuses and names: an M4A file, AAC in LOAS/LATM framing, and an
# MP3 file behind an ID3v2 tag.
$ff -i tone_tiny.wav -c:a aac -b:a 32k -f ipod "$here/m4a_aac.m4a"
$ff -i tone_tiny.wav -c:a aac -b:a 32k -f latm "$here/latm_aac.loas"
$ff -i tone_tiny.wav -c:a libmp3lame -b:a 32k -metadata title="MP3 with a tag" "$here/mp3_id3v2.mp3"

# Channel layouts without a channel configuration: ffmpeg writes configuration 0 and a
# program config element in the first frame.
sox -n -r 48000 -c 4 tone4.wav synth 0.3 sine 300 sine 500 sine 700 sine 900 gain -6
for layout in quad 5.0_side 7.1_wide; do
  name=$(echo "$layout" | sed 's/_\(.*\)/(\1)/')
  $ff -i tone4.wav -af "aformat=channel_layouts=$name" -c:a aac -aac_pce 1 -b:a 96k -f adts \
    "$here/aac_pce_$layout.aac"
done

# What ffmpeg decodes from every file: the md5 of the decoder's own samples, interleaved and
# little-endian (32-bit floats from aac, 16-bit integers from libopencore_amrnb and
# libopencore_amrwb, which unlike the native AMR decoders also decode comfort noise).
{
  echo "# The md5 of the PCM that ffmpeg's decoder gave for each file when it was made:"
  echo "#   ffmpeg -c:a DECODER -i FILE -map 0:a:0 -c:a pcm_f32le (aac) or pcm_s16le -f md5 -"
  echo "# (the decoder's own samples, interleaved). Read by tests/integration/decoder_check_test.cpp."
  echo "# file  decoder  md5"
  cd "$here"
  for f in *.amr *.awb *.aac; do
    case "$f" in
      *.amr) decoder=libopencore_amrnb pcm=pcm_s16le ;;
      *.awb) decoder=libopencore_amrwb pcm=pcm_s16le ;;
      *) decoder=aac pcm=pcm_f32le ;;
    esac
    md5=$(ffmpeg -hide_banner -loglevel fatal -c:a "$decoder" -i "$f" -map 0:a:0 -c:a "$pcm" \
      -f md5 - | sed 's/^MD5=//')
    echo "$f $decoder $md5"
  done
} > "$work/pcm_md5.txt"
mv "$work/pcm_md5.txt" "$here/pcm_md5.txt"
