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
// The subtypes the output pin is registered with: those of FOURCC 'samr' and 'sawb', and those
// of wave format tags 0x00FF and 0x1600.
inline const GUID kAmrSubtype = {
    0x726D6173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID kAmrWbSubtype = {
    0x62776173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID kAacSubtype = {
    0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID kAdtsAacSubtype = {
    0x00001600, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The byte patterns, one subtype key each under the stream media type: "Source Filter" names
// the filter and "0" holds the pattern.
struct BytePattern {
  const WCHAR* key;
  const WCHAR* pattern;
};
inline const WCHAR* const kStreamTypeKey =
    WSTR("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline const BytePattern kBytePatterns[] = {
    // "#!AMR\n"
    {WSTR("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{726D6173-0000-0010-8000-00AA00389B71}"),
     WSTR("0,6,FFFFFFFFFFFF,2321414D520A")},
    // "#!AMR-WB\n"
    {WSTR("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{62776173-0000-0010-8000-00AA00389B71}"),
     WSTR("0,9,FFFFFFFFFFFFFFFFFF,2321414D522D57420A")},
    // the ADTS sync word with layer 00
    {WSTR("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{000000FF-0000-0010-8000-00AA00389B71}"),
     WSTR("0,2,FFF6,FFF0")},
};

inline CLSID Clsid() {
  CLSID clsid = {};
  CLSIDFromString(kClsid, &clsid);
  return clsid;
}

}  // namespace registered
