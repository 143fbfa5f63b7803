// Recognising the audio files the readers refuse. Each kind is told by the first bytes of its
// stream; the framed kinds (LOAS, MPEG audio) need two frames in a row, so that a chance
// pattern in other data is not taken for one.
#include "formats/file_kind.h"

#include <cstring>

#include "formats/file_access.h"
#include "formats/file_block_reader.h"
#include "formats/id3_tag.h"

namespace {

// LOAS (the AudioSyncStream that carries LATM): an 11-bit sync word 0x2B7, then the 13-bit
// length of what follows the 3-byte header.
bool LoasFrameAt(FileBlockReader& blocks, DWORD offset, DWORD* next) {
  const BYTE* b = blocks.At(offset, 3);
  if (b == nullptr || b[0] != 0x56 || (b[1] & 0xE0) != 0xE0) return false;
  *next = offset + 3 + ((DWORD{b[1] & 0x1Fu} << 8) | b[2]);
  return true;
}

// An MPEG audio frame header (layers I to III of MPEG-1, MPEG-2 and MPEG-2.5) and the length
// of its frame.
bool MpegAudioFrameAt(FileBlockReader& blocks, DWORD offset, DWORD* next) {
  static constexpr WORD kBitRates[2][3][15] = {
      // MPEG-1: layers I, II, III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      // MPEG-2 and 2.5: layer I, then II and III alike
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr DWORD kRates[3] = {44100, 48000, 32000};
  const BYTE* b = blocks.At(offset, 4);
  if (b == nullptr || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const DWORD version = (b[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const DWORD layerBits = (b[1] >> 1) & 3;  // 0: reserved (ADTS has 0 here), 1: III, 3: I
  const DWORD bitRateIndex = b[2] >> 4;
  const DWORD rateIndex = (b[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
    return false;
  }
  const DWORD layer = 4 - layerBits;  // 1 to 3
  const bool mpeg1 = version == 3;
  const DWORD rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const DWORD bitRate = kBitRates[mpeg1 ? 0 : 1][layer - 1][bitRateIndex] * 1000u;
  const DWORD padding = (b[2] >> 1) & 1;
  DWORD length = 0;
  if (layer == 1) {
    length = (12 * bitRate / rate + padding) * 4;
  } else {
    length = (layer == 3 && !mpeg1 ? 72 : 144) * bitRate / rate + padding;
  }
  *next = offset + length;
  return true;
}

using FrameTest = bool (*)(FileBlockReader&, DWORD, DWORD*);

// Two frames in a row from `offset`, or one that ends exactly at the end of the file.
bool TwoFramesAt(FileBlockReader& blocks, DWORD offset, DWORD size, FrameTest frameAt) {
  DWORD next = 0;
  if (!frameAt(blocks, offset, &next) || next > size) return false;
  DWORD after = 0;
  return next == size || frameAt(blocks, next, &after);
}

}  // namespace

RefusedFileKind RecogniseRefusedFile(HANDLE file) {
  DWORD size = 0;
  if (file == nullptr || !QueryFileSize(file, &size)) return RefusedFileKind::Unknown;
  FileBlockReader blocks(file, size);
  const BYTE* head = blocks.At(0, 8);
  if (head != nullptr && std::memcmp(head + 4, "ftyp", 4) == 0) return RefusedFileKind::Mp4;
  const DWORD start = Id3v2TagsAt(blocks, 0, size);
  const BYTE* stream = blocks.At(start, 4);
  if (stream != nullptr && std::memcmp(stream, "ADIF", 4) == 0) return RefusedFileKind::AdifAac;
  if (TwoFramesAt(blocks, start, size, LoasFrameAt)) return RefusedFileKind::LatmAac;
  if (TwoFramesAt(blocks, start, size, MpegAudioFrameAt)) return RefusedFileKind::MpegAudio;
  return RefusedFileKind::Unknown;
}
