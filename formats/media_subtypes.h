// The media subtypes the reader offers; the module registers its output pin with the same.
#pragma once

#include "platform/com/com.h"

// AMR narrow-band frames: the subtype derived from the FOURCC 'samr', under which AMR-NB
// decoders recognise such frames.
inline constexpr GUID MEDIASUBTYPE_SAMR = {
    0x726D6173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// AMR wideband frames: the subtype derived from the FOURCC 'sawb'.
inline constexpr GUID MEDIASUBTYPE_SAWB = {
    0x62776173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// AAC frames in ADTS framing, header included, described by the AudioSpecificConfig in the
// format block: the subtype of wave format tag 0x00FF.
inline constexpr GUID MEDIASUBTYPE_AAC_00FF = {
    0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Whole ADTS frames, header included: the subtype of wave format tag 0x1600, whose decoders
// read the stream's configuration from every frame's header.
inline constexpr GUID MEDIASUBTYPE_AAC_1600 = {
    0x00001600, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
