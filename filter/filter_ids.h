// The filter's own identifiers: its class identifier (also the registered one) and the
// identifiers of its stream-information and tag interfaces.
#pragma once

#include "platform/com/com.h"

// {97CBB871-44C4-4B07-828B-313D15450FDF}
NORVANE_DEFINE_GUID(CLSID_NorvaneAudioSource, 0x97cbb871, 0x44c4, 0x4b07, 0x82, 0x8b, 0x31, 0x3d,
                    0x15, 0x45, 0x0f, 0xdf);

// {30ED6640-2030-432E-A415-2BBCCFD48AC7}
NORVANE_DEFINE_GUID(IID_IAudioStreamInfo, 0x30ed6640, 0x2030, 0x432e, 0xa4, 0x15, 0x2b, 0xbc, 0xcf,
                    0xd4, 0x8a, 0xc7);

// {6F0E2B54-3C1D-4E8A-9B57-0D4C2A91E3F6}
NORVANE_DEFINE_GUID(IID_IAudioTagInfo, 0x6f0e2b54, 0x3c1d, 0x4e8a, 0x9b, 0x57, 0x0d, 0x4c, 0x2a, 0x91,
                    0xe3, 0xf6);
