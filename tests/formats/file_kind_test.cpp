// Naming the kinds of audio file the readers refuse, from real files of each kind and from
// their first bytes alone; files of no such kind, and the readers' own, are named as none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/file_kind.h"
#include "tests/formats/support/id3_tag_writer.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::DataFile;
using testing_support::FileHandle;
using testing_support::TempFile;
using Bytes = std::vector<uint8_t>;

// Writes the bytes to a temporary file because the recogniser takes an open handle, not a buffer.
// The handle is declared after the file, so it is destroyed first.
RefusedFileKind KindOf(const Bytes& bytes) {
  TempFile temp(bytes);
  FileHandle handle(temp.Path());
  return RecogniseRefusedFile(handle.Get());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `count` LOAS frames of `payload` bytes each: the sync word and a 13-bit length.
Bytes LoasFrames(size_t count, size_t payload) {
  // A frame is three header bytes plus the payload, so a payload of 100 gives 0x56 0xE0 0x64 and a
  // next frame at offset 103. The payload must stay below 8192: a larger length no longer fits in
  // 13 bits.
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(0x56);
    // The top three bits finish the 11-bit sync word, and the low five carry the high bits of the
    // length.
    out.push_back(static_cast<uint8_t>(0xE0 | (payload >> 8)));
    out.push_back(static_cast<uint8_t>(payload));
    out.insert(out.end(), payload, 0x21);
  }
  return out;
}

// MPEG-1 layer III frames at 128 kbit/s and 44100 Hz, without padding: 417 bytes each.
Bytes Mp3Frames(size_t count) {
  // 144 * 128000 / 44100 is 417.96, and without padding the fraction is dropped. The length
  // includes the four header bytes, hence the subtraction for the filler.
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    const Bytes header = {0xFF, 0xFB, 0x90, 0x64};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), 417 - header.size(), 0x55);
  }
  return out;
}

TEST(RefusedFileKind, RealFilesOfEachKindAreNamed) {
  struct Case {
    const char* file;
    RefusedFileKind kind;
  };
  // ADTS and MPEG audio headers both begin with a run of set bits, so the .aac rows would catch a
  // check that looks at little more than the sync.
  const Case cases[] = {
      {"m4a_aac.m4a", RefusedFileKind::Mp4},
      {"latm_aac.loas", RefusedFileKind::LatmAac},
      {"mp3_id3v2.mp3", RefusedFileKind::MpegAudio},
      {"mp3_48000_mono.mp3", RefusedFileKind::MpegAudio},
      {"aac_lc_44100_stereo.aac", RefusedFileKind::Unknown},
      {"aac_id3v24_ffmpeg.aac", RefusedFileKind::Unknown},
      {"amrnb_12200.amr", RefusedFileKind::Unknown},
  };
  for (const Case& c : cases) {
    FileHandle handle(DataFile(c.file));
    EXPECT_EQ(RecogniseRefusedFile(handle.Get()), c.kind) << c.file;
  }
}

TEST(RefusedFileKind, FirstBytesDecide) {
  const Bytes tag = testing_support::Id3v2Writer(3).Text("TIT2", "Tagged").Bytes();
  const Bytes adif = {'A', 'D', 'I', 'F', 0x00, 0x00, 0x01, 0xF4, 0x00, 0x10, 0x00};
  const Bytes ftyp = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  Bytes profile3 = testing_support::AdtsFileBuilder().Frames(3, 200).Bytes();
  // Sets both profile bits in the third byte of each of the three 200-byte frames, leaving sync
  // and lengths intact.
  for (size_t at : {size_t{0}, size_t{200}, size_t{400}}) profile3[at + 2] |= 0xC0;
  Bytes mp3Broken = Mp3Frames(2);
  // Offset 417 is the first byte of the second frame, so the first header stays valid but its
  // length leads to no sync.
  mp3Broken[417] = 0x00;
  struct Case {
    Bytes bytes;
    RefusedFileKind kind;
    const char* what;
  };
  // Some rows differ only in what follows the first frame: a lone LOAS frame counts when it ends
  // exactly at the end of the file, but not with 50 other bytes behind it.
  const Case cases[] = {
      {Join({adif, Bytes(200, 0x11)}), RefusedFileKind::AdifAac, "ADIF"},
      {Join({tag, adif, Bytes(200, 0x11)}), RefusedFileKind::AdifAac, "ADIF behind an ID3v2 tag"},
      {Join({ftyp, Bytes(100, 0)}), RefusedFileKind::Mp4, "an MP4 file type box"},
      {LoasFrames(3, 100), RefusedFileKind::LatmAac, "LOAS frames"},
      {LoasFrames(1, 100), RefusedFileKind::LatmAac, "one LOAS frame that ends the file"},
      {Join({LoasFrames(1, 100), Bytes(50, 0x11)}), RefusedFileKind::Unknown,
       "one LOAS sync word and no second"},
      {Mp3Frames(3), RefusedFileKind::MpegAudio, "MP3 frames"},
      {Join({tag, Mp3Frames(3)}), RefusedFileKind::MpegAudio, "MP3 frames behind a tag"},
      {mp3Broken, RefusedFileKind::Unknown, "an MP3 header without a second one"},
      {profile3, RefusedFileKind::Unknown, "ADTS of profile 3: layer 0 is no MPEG audio"},
      {Bytes{'A', 'D', 'I'}, RefusedFileKind::Unknown, "three bytes"},
      {Bytes{}, RefusedFileKind::Unknown, "an empty file"},
      {Bytes(4096, 0x5A), RefusedFileKind::Unknown, "other bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.bytes), c.kind) << c.what;
}

}  // namespace
