// Short names for the media-type GUIDs the reader offers, printed beside the GUIDs.
#pragma once

#include <string>

#include "platform/com/com.h"

// "Audio", "AMR (samr)", "AAC (0x00FF)", "WaveFormatEx", ...; empty for a GUID it does not know.
std::string GuidName(REFGUID guid);
