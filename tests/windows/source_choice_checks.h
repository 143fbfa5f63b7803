// How the system's graph builder picks a source filter for a file by its first bytes:
// IGraphBuilder::AddSourceFilter on files whose names say nothing, or say something wrong.
#pragma once

#include <string>

#include "platform/win32/win32.h"

struct SourceChoiceInputs {
  std::basic_string<WCHAR> amrBin;  // an AMR file named .bin
  std::basic_string<WCHAR> aacBin;  // an ADTS file named .bin
  std::basic_string<WCHAR> awbBin;  // an AMR-WB file named .bin
  std::basic_string<WCHAR> mp3Bin;  // an MP3 file that starts with a frame, named .bin
  std::basic_string<WCHAR> mp3Aac;  // the same MP3 file named .aac
};

void CheckSourceChoice(const SourceChoiceInputs& inputs);
