// What registration must leave in the registry, written out here rather than taken from the
// product's own definitions, so that the checks do not lean on what they check.
#pragma once

#include "platform/com/com.h"

namespace registered {

inline const WCHAR* const kClsid = WSTR("{97CBB871-44C4-4B07-828B-313D15450FDF}");
inline const WCHAR* const kDisplayName = WSTR("Norvane AMR/AAC Reader");
inline const WCHAR* const kExtensionKeys[] = {WSTR("Media Type\\Extensions\\.amr"),
                                              WSTR("Media Type\\Extensions\\.awb"),
                                              WSTR("Media Type\\Extensions\\.aac")};
// The subtypes the output pin is registered with: those of FOURCC 'samr' and 'sawb', and that
// of wave format tag 0x00FF.
inline const GUID kAmrSubtype = {
    0x726D6173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID kAmrWbSubtype = {
    0x62776173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID kAacSubtype = {
    0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline CLSID Clsid() {
  CLSID clsid = {};
  CLSIDFromString(kClsid, &clsid);
  return clsid;
}

}  // namespace registered
