// The one media type each stream is offered with: audio, the format's subtype, and a
// WAVEFORMATEX followed by four bytes (more for an AAC stream laid out by a program config
// element).
#include <cstring>
#include <vector>

#include "formats/amr_reader.h"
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

  WAVEFORMATEX format{};
  // What follows the WAVEFORMATEX: four bytes, more with a program config element.
  std::vector<BYTE> extra(4, 0);
  if (state.isAmr) {
    // The same for every file of one AMR format, whatever its mode: one channel at 8000 Hz
    // (narrow-band) or 16000 Hz (wideband).
    format.wFormatTag = 2;
    format.nChannels = 1;
    format.nSamplesPerSec = AmrFormatOf(state).sampleRate;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
  } else {
    // The tag stays 0 although the subtype is that of tag 0x00FF: decoders look at the
    // subtype and the configuration bytes that follow. With channel configuration 0 the
    // AudioSpecificConfig carries the program config element after its two bytes, and the
    // element tells the channels; the two 0xEE bytes stay last.
    const bool program = !state.programConfig.empty();
    format.wFormatTag = 0;
    format.nChannels = program ? state.programChannels
                               : ChannelsOfConfiguration(state.adtsHeader.channelConfiguration);
    format.nSamplesPerSec = state.adtsHeader.sampleRate;
    format.wBitsPerSample = 16;
    extra = {state.audioConfig[0], state.audioConfig[1]};
    extra.insert(extra.end(), state.programConfig.begin(), state.programConfig.end());
    extra.push_back(0xEE);
    extra.push_back(0xEE);
    format.cbSize = static_cast<WORD>(extra.size());
  }
  const ULONG formatBytes = static_cast<ULONG>(sizeof format + extra.size());

  auto* formatCopy = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
  if (formatCopy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(formatCopy, &format, sizeof format);
  std::memcpy(formatCopy + sizeof format, extra.data(), extra.size());

  mediaType->majortype = MEDIATYPE_Audio;
  mediaType->subtype = !state.isAmr       ? MEDIASUBTYPE_AAC_00FF
                       : state.isWideband ? MEDIASUBTYPE_SAWB
                                          : MEDIASUBTYPE_SAMR;
  mediaType->bFixedSizeSamples = FALSE;
  mediaType->bTemporalCompression = FALSE;
  mediaType->lSampleSize = 0;
  mediaType->formattype = FORMAT_WaveFormatEx;
  mediaType->pUnk = nullptr;
  mediaType->cbFormat = formatBytes;
  mediaType->pbFormat = formatCopy;
  return S_OK;
}
