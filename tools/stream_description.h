// StreamDescription: what a loaded source filter says about its stream: format and bit rate,
// duration, the media types its output pin offers, the pin's name and the file's tag fields.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "tools/source_filter.h"

// One media type the pin offers.
struct OfferedType {
  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  std::vector<BYTE> formatBlock;
};

struct StreamDescription {
  std::optional<AudioStreamInfo> info;
  REFERENCE_TIME duration = 0;  // IMediaSeeking::GetDuration of the pin
  // Every type the pin offers, in its order; never empty. The first is the one peers that
  // take any of them connect with.
  std::vector<OfferedType> mediaTypes;
  // The first type's format block read as a WAVEFORMATEX, when it is one.
  std::optional<WAVEFORMATEX> wave;
  std::string pinName;
  // The file's tag fields as (name, text), in the filter's order.
  std::vector<std::pair<std::string, std::string>> tags;

  // The first offered type; only for a description that has one.
  const OfferedType& FirstType() const { return mediaTypes.front(); }
  // "AMR" (narrow-band), "AMR-WB", "AAC", or empty when the filter does not tell.
  std::string FormatName() const;
};

// A ToolError when the pin offers no media type or cannot tell its duration.
StreamDescription DescribeStream(const SourceFilter& source);
