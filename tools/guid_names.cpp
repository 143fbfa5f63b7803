// Short names for the media-type GUIDs the reader offers.
#include "tools/guid_names.h"

#include "formats/media_subtypes.h"
#include "platform/dshow/interfaces.h"

// Searches a fixed table from the top and answers the text beside the first equal GUID, or an
// empty string when none matches. The table holds the addresses of the GUID constants, and the
// comparison is by value.
std::string GuidName(REFGUID guid) {
  struct Named {
    const GUID* guid;
    const char* name;
  };
  static const Named kNames[] = {
      {&MEDIATYPE_Audio, "Audio"},
      {&MEDIATYPE_Stream, "Stream"},
      {&MEDIASUBTYPE_SAMR, "AMR narrow-band, samr"},
      {&MEDIASUBTYPE_SAWB, "AMR wideband, sawb"},
      {&MEDIASUBTYPE_AAC_00FF, "AAC in ADTS, wave format 0x00FF"},
      {&MEDIASUBTYPE_AAC_1600, "AAC in ADTS, wave format 0x1600"},
      {&MEDIASUBTYPE_PCM, "PCM"},
      {&FORMAT_WaveFormatEx, "WaveFormatEx"},
      {&FORMAT_None, "None"},
  };
  for (const Named& named : kNames) {
    if (IsEqualGUID(*named.guid, guid)) return named.name;
  }
  return {};
}
