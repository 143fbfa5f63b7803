// IAudioStreamInfo: tells a caller which of the two formats the loaded file is in and at what
// bit rate.
#pragma once

#include "filter/filter_ids.h"
#include "platform/com/com.h"

struct AudioStreamInfo {
  LONG isAac;     // 1 for AAC in ADTS framing, 0 for AMR
  ULONG bitRate;  // bits per second
};

struct IAudioStreamInfo : public IUnknown {
  // S_FALSE, writing nothing, when no file is loaded or `info` is null.
  STDMETHOD(GetStreamInfo)(AudioStreamInfo* info) = 0;

 protected:
  ~IAudioStreamInfo() = default;
};
