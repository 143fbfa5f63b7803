// The one media type each stream is offered with: audio, the format's subtype, and a
// WAVEFORMATEX followed by four bytes.
#include <cstring>

#include "formats/media_subtypes.h"
#include "formats/stream_reader.h"
#include "platform/com/com.h"

namespace {

constexpr ULONG kFormatBytes = sizeof(WAVEFORMATEX) + 4;
static_assert(kFormatBytes == 22, "the format block is 22 bytes");

// The channels of an ADTS channel configuration: 1 to 6 are the count itself, 7 is 7.1.
WORD ChannelsOfConfiguration(uint8_t configuration) {
  return configuration == 7 ? 8 : configuration;
}

}  // namespace

HRESULT BuildMediaType(const StreamState& state, AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr) return E_POINTER;

  BYTE block[kFormatBytes] = {};
  WAVEFORMATEX format{};
  BYTE extra[4] = {};
  if (state.isAmr) {
    // The same for every AMR file, whatever its mode: one channel at 8000 Hz.
    format.wFormatTag = 2;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
  } else {
    // The tag stays 0 although the subtype is that of tag 0x00FF: decoders look at the
    // subtype and the two configuration bytes that follow.
    format.wFormatTag = 0;
    format.nChannels = ChannelsOfConfiguration(state.adtsHeader.channelConfiguration);
    format.nSamplesPerSec = state.adtsHeader.sampleRate;
    format.wBitsPerSample = 16;
    format.cbSize = 4;
    extra[0] = state.audioConfig[0];
    extra[1] = state.audioConfig[1];
    extra[2] = 0xEE;
    extra[3] = 0xEE;
  }
  std::memcpy(block, &format, sizeof format);
  std::memcpy(block + sizeof format, extra, sizeof extra);

  auto* formatCopy = static_cast<BYTE*>(CoTaskMemAlloc(kFormatBytes));
  if (formatCopy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(formatCopy, block, kFormatBytes);

  mediaType->majortype = MEDIATYPE_Audio;
  mediaType->subtype = state.isAmr ? MEDIASUBTYPE_SAMR : MEDIASUBTYPE_AAC_00FF;
  mediaType->bFixedSizeSamples = FALSE;
  mediaType->bTemporalCompression = FALSE;
  mediaType->lSampleSize = 0;
  mediaType->formattype = FORMAT_WaveFormatEx;
  mediaType->pUnk = nullptr;
  mediaType->cbFormat = kFormatBytes;
  mediaType->pbFormat = formatCopy;
  return S_OK;
}
