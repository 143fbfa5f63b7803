// StreamDescription: asking a loaded source filter's pin what it offers.
#include "tools/stream_description.h"

#include <cstring>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_type.h"
#include "tools/text.h"
#include "tools/tool_error.h"

std::string StreamDescription::FormatName() const {
  if (!info) return {};
  if (info->isAac) return "AAC";
  return IsEqualGUID(subtype, MEDIASUBTYPE_SAWB) ? "AMR-WB" : "AMR";
}

StreamDescription DescribeStream(const SourceFilter& source) {
  StreamDescription description;
  description.info = source.StreamInfo();
  description.tags = source.Tags();
  ComPtr<IPin> pin = source.OutputPin();

  PIN_INFO pinInfo{};
  if (SUCCEEDED(pin->QueryPinInfo(&pinInfo))) {
    description.pinName = WideToUtf8(pinInfo.achName);
    if (pinInfo.pFilter != nullptr) pinInfo.pFilter->Release();
  }

  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  if (FAILED(pin->EnumMediaTypes(types.Receive())) || !types ||
      types->Next(1, &type, &fetched) != S_OK || type == nullptr) {
    throw ToolError(source.File() + ": the output pin offers no media type");
  }
  description.majortype = type->majortype;
  description.subtype = type->subtype;
  description.formattype = type->formattype;
  if (type->pbFormat != nullptr) {
    description.formatBlock.assign(type->pbFormat, type->pbFormat + type->cbFormat);
  }
  DeleteMediaType(type);
  if (IsEqualGUID(description.formattype, FORMAT_WaveFormatEx) &&
      description.formatBlock.size() >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, description.formatBlock.data(), sizeof wave);
    description.wave = wave;
  }

  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = pin->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid());
  if (SUCCEEDED(hr) && seeking) hr = seeking->GetDuration(&description.duration);
  if (FAILED(hr)) {
    throw ToolError(source.File() + ": the output pin cannot tell the duration (" +
                    ResultText(hr) + ")");
  }
  return description;
}
