// The media types each stream is offered with: audio, the format's subtype, and a
// WAVEFORMATEX followed by what that subtype's decoders read from it.
#include <cstring>
#include <vector>

#include "formats/amr_reader.h"
#include "formats/media_subtypes.h"
#include "formats/stream_reader.h"
#include "platform/com/com.h"

namespace {

// The wave format tag of MEDIASUBTYPE_AAC_1600.
constexpr WORD kAdtsFormatTag = 0x1600;

// The channels of an ADTS channel configuration: 1 to 6 are the count itself, 7 is 7.1.
WORD ChannelsOfConfiguration(uint8_t configuration) {
  return configuration == 7 ? 8 : configuration;
}

WORD AacChannels(const StreamState& state) {
  return !state.programConfig.empty()
             ? state.programChannels
             : ChannelsOfConfiguration(state.adtsHeader.channelConfiguration);
}

// A format block: the WAVEFORMATEX and the bytes that follow it (cbSize of them).
struct FormatBlock {
  WAVEFORMATEX format{};
  std::vector<BYTE> extra;
};

FormatBlock AmrWaveFormat(const StreamState& state) {
  // The same for every file of one AMR format, whatever its mode: one channel at 8000 Hz
  // (narrow-band) or 16000 Hz (wideband), and four bytes of zeros that cbSize does not count.
  FormatBlock block;
  block.format.wFormatTag = 2;
  block.format.nChannels = 1;
  block.format.nSamplesPerSec = AmrFormatOf(state).sampleRate;
  block.format.wBitsPerSample = 16;
  block.format.cbSize = 0;
  block.extra.assign(4, 0);
  return block;
}

FormatBlock AacConfigurationWaveFormat(const StreamState& state) {
  // The tag stays 0 although the subtype is that of tag 0x00FF: decoders look at the subtype
  // and the configuration bytes that follow. With channel configuration 0 the
  // AudioSpecificConfig carries the program config element after its two bytes, and the
  // element tells the channels; the two 0xEE bytes stay last.
  FormatBlock block;
  block.format.wFormatTag = 0;
  block.format.nChannels = AacChannels(state);
  block.format.nSamplesPerSec = state.adtsHeader.sampleRate;
  block.format.wBitsPerSample = 16;
  block.extra = {state.audioConfig[0], state.audioConfig[1]};
  block.extra.insert(block.extra.end(), state.programConfig.begin(), state.programConfig.end());
  block.extra.push_back(0xEE);
  block.extra.push_back(0xEE);
  block.format.cbSize = static_cast<WORD>(block.extra.size());
  return block;
}

FormatBlock AacAdtsWaveFormat(const StreamState& state) {
  // A decoder of this subtype reads the configuration from every frame's own header, so
  // nothing follows the WAVEFORMATEX. The stream has no fixed block: frames differ in length
  // and each says its own, so the block is one byte, the unit any whole frame is made of (a
  // zero here is a divisor some peers size their buffers with). The bits per sample are the
  // depth of the PCM the stream decodes to, as the first type says too; compressed data has
  // no depth of its own, and decoders that read the field take it as the output's.
  FormatBlock block;
  block.format.wFormatTag = kAdtsFormatTag;
  block.format.nChannels = AacChannels(state);
  block.format.nSamplesPerSec = state.adtsHeader.sampleRate;
  block.format.nAvgBytesPerSec = state.bitRate / 8;
  block.format.nBlockAlign = 1;
  block.format.wBitsPerSample = 16;
  block.format.cbSize = 0;
  return block;
}

}  // namespace

size_t MediaTypeCount(const StreamState& state) { return state.isAmr ? 1 : 2; }

HRESULT BuildMediaType(const StreamState& state, AM_MEDIA_TYPE* mediaType, size_t index) {
  if (mediaType == nullptr) return E_POINTER;
  if (index >= MediaTypeCount(state)) return E_INVALIDARG;

  GUID subtype = MEDIASUBTYPE_AAC_00FF;
  FormatBlock block;
  if (state.isAmr) {
    subtype = state.isWideband ? MEDIASUBTYPE_SAWB : MEDIASUBTYPE_SAMR;
    block = AmrWaveFormat(state);
  } else if (index == 0) {
    block = AacConfigurationWaveFormat(state);
  } else {
    subtype = MEDIASUBTYPE_AAC_1600;
    block = AacAdtsWaveFormat(state);
  }
  const ULONG formatBytes = static_cast<ULONG>(sizeof block.format + block.extra.size());

  auto* formatCopy = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
  if (formatCopy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(formatCopy, &block.format, sizeof block.format);
  if (!block.extra.empty()) {
    std::memcpy(formatCopy + sizeof block.format, block.extra.data(), block.extra.size());
  }

  mediaType->majortype = MEDIATYPE_Audio;
  mediaType->subtype = subtype;
  mediaType->bFixedSizeSamples = FALSE;
  mediaType->bTemporalCompression = FALSE;
  mediaType->lSampleSize = 0;
  mediaType->formattype = FORMAT_WaveFormatEx;
  mediaType->pUnk = nullptr;
  mediaType->cbFormat = formatBytes;
  mediaType->pbFormat = formatCopy;
  return S_OK;
}
