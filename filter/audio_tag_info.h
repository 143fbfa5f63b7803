// IAudioTagInfo: every descriptive field the loaded file's tags give, by number, for callers
// that want more than IAMMediaContent carries (the album, year, genre and track).
#pragma once

#include "filter/filter_ids.h"
#include "platform/com/automation.h"

// The fields, numbered as GetTag takes them.
enum AudioTagId : LONG {
  AUDIO_TAG_TITLE = 0,
  AUDIO_TAG_ARTIST = 1,
  AUDIO_TAG_ALBUM = 2,
  AUDIO_TAG_YEAR = 3,
  AUDIO_TAG_GENRE = 4,
  AUDIO_TAG_TRACK = 5,
  AUDIO_TAG_COMMENT = 6,
  AUDIO_TAG_COPYRIGHT = 7,
  AUDIO_TAG_COUNT = 8
};

struct IAudioTagInfo : public IUnknown {
  // The field as a BSTR the caller frees with SysFreeString. VFW_E_NOT_FOUND, with *value
  // null, when the file has no such field (always for AMR, and before a file is loaded);
  // E_INVALIDARG for a number outside the list; E_POINTER for a null `value`.
  STDMETHOD(GetTag)(LONG tag, BSTR* value) = 0;

 protected:
  ~IAudioTagInfo() = default;
};
