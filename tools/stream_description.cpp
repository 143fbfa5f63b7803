// StreamDescription: asking a loaded source filter's pin what it offers.
#include "tools/stream_description.h"

#include <cstring>
#include <utility>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_type.h"
#include "tools/text.h"
#include "tools/tool_error.h"

// Gathers what a source filter tells about its stream into one value, going from the filter's own
// info and tags to its output pin's name, media types and duration. The wave header is copied out
// of the first type, so the types are read before it. The format name is worked out on demand: the
// info decides whether it is AAC, and the first subtype then tells wideband from narrow-band.
std::string StreamDescription::FormatName() const {
  if (!info) return {};
  if (info->isAac) return "AAC";
  const bool wideband = !mediaTypes.empty() && IsEqualGUID(FirstType().subtype, MEDIASUBTYPE_SAWB);
  return wideband ? "AMR-WB" : "AMR";
}

StreamDescription DescribeStream(const SourceFilter& source) {
  StreamDescription description;
  description.info = source.StreamInfo();
  description.tags = source.Tags();
  ComPtr<IPin> pin = source.OutputPin();

  PIN_INFO pinInfo{};
  if (SUCCEEDED(pin->QueryPinInfo(&pinInfo))) {
    description.pinName = WideToUtf8(pinInfo.achName);
    // QueryPinInfo adds a reference to the filter it names; without this release the filter would
    // never be freed.
    if (pinInfo.pFilter != nullptr) pinInfo.pFilter->Release();
  }

  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Receive())) || !types) {
    throw ToolError(source.File() + ": the output pin offers no media type");
  }
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || type == nullptr) break;
    OfferedType offered;
    offered.majortype = type->majortype;
    offered.subtype = type->subtype;
    offered.formattype = type->formattype;
    if (type->pbFormat != nullptr) {
      offered.formatBlock.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    }
    // Next hands the type and its format block over to the caller, so both are freed once copied.
    DeleteMediaType(type);
    description.mediaTypes.push_back(std::move(offered));
  }
  if (description.mediaTypes.empty()) {
    throw ToolError(source.File() + ": the output pin offers no media type");
  }
  const OfferedType& first = description.FirstType();
  // A longer block passes too, since extra format bytes may follow the header; a shorter one
  // leaves wave unset.
  if (IsEqualGUID(first.formattype, FORMAT_WaveFormatEx) &&
      first.formatBlock.size() >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, first.formatBlock.data(), sizeof wave);
    description.wave = wave;
  }

  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = pin->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid());
  // hr ends up holding whichever of the two calls failed, so one check reports both.
  if (SUCCEEDED(hr) && seeking) hr = seeking->GetDuration(&description.duration);
  if (FAILED(hr)) {
    throw ToolError(source.File() + ": the output pin cannot tell the duration (" +
                    ResultText(hr) + ")");
  }
  return description;
}
