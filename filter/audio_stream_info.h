// IAudioStreamInfo: tells a caller whether the loaded file is AAC or AMR (narrow-band or
// wideband: the media type's subtype tells those apart) and at what bit rate.
#pragma once

#include "filter/filter_ids.h"
#include "platform/com/com.h"

struct AudioStreamInfo {
  LONG isAac;     // 1 for AAC in ADTS framing, 0 for AMR of either band
  ULONG bitRate;  // bits per second
};

struct IAudioStreamInfo : public IUnknown {
  // S_FALSE, writing nothing, when no file is loaded or `info` is null.
  STDMETHOD(GetStreamInfo)(AudioStreamInfo* info) = 0;

 protected:
  ~IAudioStreamInfo() = default;
};
