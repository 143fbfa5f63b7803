// The program config element (PCE) that lays out the channels of an AAC stream whose ADTS
// headers carry channel configuration 0: read from the start of the first frame's raw data
// block, and rewritten as an AudioSpecificConfig carries it after its first two bytes.
#pragma once

#include <vector>

#include "platform/win32/win32.h"

struct ProgramConfig {
  // The element's bits from the byte after the AudioSpecificConfig's first two, its byte
  // alignment and comment field included.
  std::vector<BYTE> bytes;
  // The channels it lays out: two for each channel pair, one for each single and LFE channel.
  USHORT channels = 0;
};

// Reads the element that begins the first raw data block of the ADTS frame `frame` (its
// `length` bytes, header included). False when the block begins with another element or the
// element is cut short.
bool ReadProgramConfig(const BYTE* frame, DWORD length, ProgramConfig* config);
