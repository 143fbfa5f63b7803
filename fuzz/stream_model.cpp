// The plain walk the fuzzed reader is compared with. AMR, narrow-band or wideband: the magic,
// a first header byte with bits 7, 1 and 0 clear and a speech, comfort-noise or no-data type,
// then frames sized by each header byte, up to the last that holds a byte other than zero. AAC: past the ID3 tags at either end, two acceptable
// headers at the start of what lies between them, then every frame in order; after damage, the
// stream goes on at the first frame that is followed at once by a sync pattern or ends exactly
// where the stream does, and tags between frames (between the first two too) are stepped over
// whole. AAC frames are timed by counting samples.
#include "fuzz/stream_model.h"

#include <algorithm>
#include <cstring>

namespace {

struct AmrBand {
  const char* magic;
  size_t magicBytes;
  uint32_t speechModes;  // frame types 0 to speechModes - 1; comfort noise is the next
  uint32_t bytes[16];
  uint32_t rates[9];
};
constexpr AmrBand kNarrow = {"#!AMR\n", 6, 8,
                             {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1},
                             {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200}};
constexpr AmrBand kWide = {"#!AMR-WB\n", 9, 9,
                           {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1},
                           {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850}};
constexpr uint32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};

bool ModelAmr(const AmrBand& band, const uint8_t* b, size_t size, ModelStream& m) {
  if (size < band.magicBytes + 1) return false;
  for (size_t i = 0; i < band.magicBytes; ++i) {
    if (b[i] != static_cast<uint8_t>(band.magic[i])) return false;
  }
  const uint32_t firstType = (b[band.magicBytes] >> 3) & 15u;
  if ((b[band.magicBytes] & 0x83u) != 0 || (firstType > band.speechModes && firstType != 15)) {
    return false;
  }
  m.isAmr = true;
  m.isWideband = &band == &kWide;
  m.unitSize = band.bytes[band.speechModes - 1];
  bool speechSeen = false;
  std::vector<bool> zero;
  for (size_t at = band.magicBytes; at < size;) {
    const uint32_t type = (b[at] >> 3) & 15u;
    const size_t whole = band.bytes[type];
    const size_t length = whole < size - at ? whole : size - at;
    bool allZero = true;
    for (size_t i = 0; i < length; ++i) allZero = allZero && b[at + i] == 0;
    // A frame of zero bytes alone names no mode.
    if (!speechSeen && type < band.speechModes && !allZero) {
      speechSeen = true;
      m.bitRate = band.rates[type];
      m.unitSize = band.bytes[type];
    }
    m.frames.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(length), 200000, 0, 0});
    zero.push_back(allZero);
    at += whole;
  }
  // Frames of zero bytes after the last other frame are padding, no part of the stream.
  while (!zero.empty() && zero.back()) {
    zero.pop_back();
    m.frames.pop_back();
  }
  return true;
}

uint32_t AdtsLength(const uint8_t* h) {
  return ((h[3] & 3u) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
}
uint32_t AdtsHeaderBytes(const uint8_t* h) { return (h[1] & 1u) ? 7 : 9; }
bool AdtsSync(const uint8_t* h) { return h[0] == 0xFF && (h[1] & 0xF0u) == 0xF0u; }
uint32_t AdtsRate(const uint8_t* h) { return kAdtsRates[(h[2] >> 2) & 15u]; }
uint32_t AdtsLayer(const uint8_t* h) { return (h[1] >> 1) & 3u; }

// A header the open step accepts: seven bytes there, the sync word, layer 0, profile Main or
// Low Complexity, a known rate, and a length covering the header.
bool OpeningHeader(const uint8_t* b, size_t size, size_t at) {
  if (at + 7 > size) return false;
  const uint8_t* h = b + at;
  return AdtsSync(h) && AdtsLayer(h) == 0 && (h[2] >> 6) <= 2 && AdtsRate(h) != 0 &&
         AdtsLength(h) >= AdtsHeaderBytes(h);
}

// A frame that reading delivers when it reaches it: a header's 7 bytes left, the sync word,
// layer 0, a known rate, a length covering the header and lying inside the file.
bool StreamFrame(const uint8_t* b, size_t size, size_t at) {
  if (at > size || size - at < 7) return false;
  const uint8_t* h = b + at;
  return AdtsSync(h) && AdtsLayer(h) == 0 && AdtsRate(h) != 0 &&
         AdtsLength(h) >= AdtsHeaderBytes(h) && AdtsLength(h) <= size - at;
}

bool Resync(const uint8_t* b, size_t size, size_t at) {
  if (!StreamFrame(b, size, at)) return false;
  const size_t length = AdtsLength(b + at);
  if (length == size - at) return true;
  return size - at - length >= 2 && AdtsSync(b + at + length);
}

uint32_t AdtsSamples(const uint8_t* h) { return ((h[6] & 3u) + 1) * 1024; }

// The bytes of the ID3v2 tag at `at` ("ID3", version 2 to 4, a revision other than 0xFF,
// four size bytes below 0x80; 10 more bytes with a footer), or 0 when there is none or it runs
// past the end (then *overruns is set).
size_t TagAt(const uint8_t* b, size_t size, size_t at, bool* overruns) {
  *overruns = false;
  if (at > size || size - at < 10) return 0;
  const uint8_t* h = b + at;
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] < 2 || h[3] > 4 || h[4] == 0xFF ||
      ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
    return 0;
  }
  const size_t body = (size_t{h[6]} << 21) | (size_t{h[7]} << 14) | (size_t{h[8]} << 7) | h[9];
  const size_t whole = 10 + body + ((h[5] & 0x10) ? 10 : 0);
  if (whole > size - at) {
    *overruns = true;
    return 0;
  }
  return whole;
}

// The bytes of the tags at `at`, one after another, each with up to 64 KiB of zeros after it.
size_t TagsAt(const uint8_t* b, size_t size, size_t at) {
  size_t end = at;
  for (;;) {
    bool overruns = false;
    const size_t tag = TagAt(b, size, end, &overruns);
    if (tag == 0) return end - at;
    end += tag;
    for (size_t zeros = 0; end < size && b[end] == 0 && zeros < 65536; ++zeros) ++end;
  }
}

bool ModelAac(const uint8_t* b, size_t size, ModelStream& m) {
  if (size < 14 || !OpeningHeader(b, size, 0) || AdtsLength(b) > size) return false;
  // The second frame may follow tags.
  const size_t secondAt = AdtsLength(b) + TagsAt(b, size, AdtsLength(b));
  if (!OpeningHeader(b, size, secondAt)) return false;
  m.isAmr = false;
  m.unitSize = 8192;
  const uint8_t* second = b + secondAt;
  const uint32_t profile = second[2] >> 6;
  const uint32_t objectType = profile == 2 ? 2u : profile + 1u;
  const uint32_t index = (second[2] >> 2) & 15u;
  const uint32_t channels = ((second[2] & 1u) << 2) | (second[3] >> 6);
  const uint32_t config = (objectType << 11) | (index << 7) | (channels << 3);
  m.audioConfig[0] = static_cast<uint8_t>(config >> 8);
  m.audioConfig[1] = static_cast<uint8_t>(config);

  size_t at = 0;
  for (;;) {
    if (StreamFrame(b, size, at)) {
      m.frames.push_back(
          {static_cast<uint32_t>(at), AdtsLength(b + at), 0, AdtsSamples(b + at), AdtsRate(b + at)});
      at += AdtsLength(b + at);
      continue;
    }
    if (size - at < 7) break;
    // Tags between frames are stepped over whole, with the zeros after them.
    if (const size_t tag = TagsAt(b, size, at); tag != 0) {
      at += tag;
      continue;
    }
    size_t next = at + 1;
    while (next < size && size - next >= 7 && !Resync(b, size, next)) ++next;
    if (next >= size || size - next < 7) break;
    at = next;
  }
  return true;
}

uint32_t Le32(const uint8_t* b) {
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// An APE header or footer at `at`: "APETAGEX", version 1000 or 2000; its size and flags.
bool ApeFrameAt(const uint8_t* b, size_t size, size_t at, uint32_t* tagSize, uint32_t* flags) {
  if (at > size || size - at < 32 || std::memcmp(b + at, "APETAGEX", 8) != 0) return false;
  const uint32_t version = Le32(b + at + 8);
  *tagSize = Le32(b + at + 12);
  *flags = Le32(b + at + 20);
  return version == 1000 || version == 2000;
}

// An APE item that lies whole before `end`: value size, flags, a key of 2 to 255 printable
// characters and a zero byte, the value.
bool ApeItemAt(const uint8_t* b, size_t at, size_t end) {
  if (at > end || end - at < 10) return false;
  const size_t room = std::min<size_t>(end - at - 8, 256);
  size_t length = 0;
  while (length < room && b[at + 8 + length] >= 0x20 && b[at + 8 + length] <= 0x7E) ++length;
  if (length < 2 || length == room || b[at + 8 + length] != 0) return false;
  return Le32(b + at) <= end - (at + 8 + length + 1);
}

// The stream of an AAC file lies after its ID3v2 and APE tags, each followed by up to 64 KiB
// of zeros, and before an ID3v1 tag in the last 128 bytes (with the 227 bytes of "TAG+" before
// it), and before an APE tag (from its footer back by its size, and its header when there is
// one; the footer alone when the size does not fit, or, without a header, points at no item). False when a leading ID3v2 tag runs past
// the end.
bool AacStreamBounds(const uint8_t* b, size_t size, size_t* begin, size_t* end) {
  constexpr uint32_t kIsHeader = 0x20000000u;
  size_t at = 0;
  for (;;) {
    bool overruns = false;
    size_t whole = TagAt(b, size, at, &overruns);
    if (overruns) return false;
    uint32_t apeSize = 0;
    uint32_t apeFlags = 0;
    if (whole == 0 && ApeFrameAt(b, size, at, &apeSize, &apeFlags) && (apeFlags & kIsHeader) &&
        apeSize >= 32 && apeSize <= size - at - 32) {
      whole = 32 + apeSize;
    }
    if (whole == 0) break;
    at += whole;
    for (size_t zeros = 0; at < size && b[at] == 0 && zeros < 65536; ++zeros) ++at;
  }
  *begin = at;
  size_t e = size;
  if (e - at >= 128 && std::memcmp(b + e - 128, "TAG", 3) == 0) {
    e -= 128;
    if (e - at >= 227 && std::memcmp(b + e - 227, "TAG+", 4) == 0) e -= 227;
  }
  uint32_t apeSize = 0;
  uint32_t apeFlags = 0;
  if (e - at >= 32 && ApeFrameAt(b, size, e - 32, &apeSize, &apeFlags) && !(apeFlags & kIsHeader)) {
    const size_t footer = e - 32;
    const uint32_t version = Le32(b + footer + 8);
    const uint32_t items = Le32(b + footer + 16);
    uint32_t headerSize = 0;
    uint32_t headerFlags = 0;
    const bool fits = apeSize >= 32 && apeSize <= e - at;
    const bool header = fits && version >= 2000 && (apeFlags & 0x80000000u) &&
                        e - apeSize - at >= 32 &&
                        ApeFrameAt(b, size, e - apeSize - 32, &headerSize, &headerFlags);
    if (!fits || (!header && apeSize > 32 && items > 0 && !ApeItemAt(b, e - apeSize, footer))) {
      e = footer;
    } else {
      e -= apeSize + (header ? 32 : 0);
    }
  }
  *end = e;
  return true;
}

bool ModelTaggedAac(const uint8_t* b, size_t size, ModelStream& m) {
  size_t begin = 0;
  size_t end = 0;
  if (!AacStreamBounds(b, size, &begin, &end)) return false;
  if (!ModelAac(b + begin, end - begin, m)) return false;
  for (ModelFrame& frame : m.frames) frame.offset += static_cast<uint32_t>(begin);
  return true;
}

}  // namespace

std::vector<REFERENCE_TIME> ModelTimes(const std::vector<ModelFrame>& frames, size_t first) {
  std::vector<REFERENCE_TIME> times;
  REFERENCE_TIME runStart = 0;
  uint64_t runSamples = 0;
  uint32_t runRate = 0;
  const auto now = [&] {
    return runRate == 0 ? runStart
                        : runStart + static_cast<REFERENCE_TIME>(runSamples * 10000000 / runRate);
  };
  for (size_t i = first; i < frames.size(); ++i) {
    if (frames[i].rate != runRate) {
      runStart = now();
      runSamples = 0;
      runRate = frames[i].rate;
    }
    times.push_back(now());
    runSamples += frames[i].samples;
  }
  times.push_back(now());
  return times;
}

ModelStream ModelOf(const uint8_t* data, size_t size) {
  ModelStream m;
  if (ModelAmr(kNarrow, data, size, m) || (m = ModelStream{}, ModelAmr(kWide, data, size, m)) ||
      (m = ModelStream{}, ModelTaggedAac(data, size, m))) {
    m.recognised = true;
  } else {
    m = ModelStream{};
  }
  return m;
}
