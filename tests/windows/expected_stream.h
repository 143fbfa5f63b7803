// What the filter must deliver for a file, worked out by the test itself from the file's
// bytes: every frame's place in the file and its times, the stream's duration, and the
// media type's main figures.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

struct ExpectedFrame {
  size_t offset = 0;  // in the file
  size_t length = 0;
  REFERENCE_TIME start = 0;  // counted from the start of the file
  REFERENCE_TIME stop = 0;
  DWORD samples = 0;  // the PCM samples it decodes to, at
  DWORD rate = 0;     // this sampling rate
};

struct ExpectedStream {
  std::string name;  // for messages
  std::vector<BYTE> file;
  std::vector<ExpectedFrame> frames;
  REFERENCE_TIME duration = 0;
  GUID subtype = {};
  WORD channels = 0;
  DWORD sampleRate = 0;

  // The index of the frame that holds media time `t`: the last one starting at or before it.
  size_t FrameAt(REFERENCE_TIME t) const;
  // The start of each frame from `first` on, then where the last stops, in a segment whose
  // times count from frame `first`: within a run of one rate, the samples before the frame
  // over the rate, rounded down; a run at another rate starts where the last one stopped.
  std::vector<REFERENCE_TIME> SegmentTimes(size_t first) const;
};

// AMR narrow-band storage format: the magic, then frames back to back, each as long as its
// own header byte's frame type says, 20 ms each.
bool ReadAmrStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                   std::string* error);
// AMR wideband storage format: the same with the "#!AMR-WB\n" magic and its frame sizes.
bool ReadAmrWbStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                     std::string* error);
// ADTS: frames back to back from byte 0, each as long as its header says, lasting 1024
// samples per raw data block at its sampling rate.
bool ReadAdtsStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                    std::string* error);
