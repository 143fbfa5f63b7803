// What the readers must make of a file, worked out from the bytes alone by a deliberately
// plain walk: whether it is AMR (of which band) or AAC, and every frame that reading delivers,
// in order, with its place in the file and its duration. The fuzzed reader is compared with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

struct ModelFrame {
  uint32_t offset;
  uint32_t length;  // the bytes delivered (a cut last AMR frame: what the file holds)
  REFERENCE_TIME duration;  // AMR: 20 ms
  uint32_t samples;         // AAC: the PCM samples the frame decodes to
  uint32_t rate;            // AAC: its sampling rate
};

// AAC: the start of each frame of `frames` from `first` on, and where the last one stops,
// counted from `first`: within a run of one rate the samples before the frame over the rate,
// rounded down; a run at another rate starts where the last one stopped.
std::vector<REFERENCE_TIME> ModelTimes(const std::vector<ModelFrame>& frames, size_t first);

struct ModelStream {
  bool recognised = false;
  bool isAmr = false;
  bool isWideband = false;  // AMR: the "#!AMR-WB\n" storage format
  std::vector<ModelFrame> frames;
  // AMR: the first speech frame's rate and size (without one: 0 and the largest speech frame,
  // 32 or 61 bytes). AAC: 0 (the reader's comes from the frames' bytes) and 8192.
  uint32_t bitRate = 0;
  uint32_t unitSize = 0;
  // AAC: the decoder configuration from the second header.
  uint8_t audioConfig[2] = {};
};

ModelStream ModelOf(const uint8_t* data, size_t size);
