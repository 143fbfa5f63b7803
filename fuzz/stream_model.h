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
  REFERENCE_TIME duration;
};

struct ModelStream {
  bool recognised = false;
  bool isAmr = false;
  bool isWideband = false;  // AMR: the "#!AMR-WB\n" storage format
  std::vector<ModelFrame> frames;
  // AMR: the first speech frame's rate and size (without one: 0 and the largest speech frame,
  // 32 or 61 bytes). AAC: 0 and 8192.
  uint32_t bitRate = 0;
  uint32_t unitSize = 0;
  // AAC: the decoder configuration from the first header.
  uint8_t audioConfig[2] = {};
};

ModelStream ModelOf(const uint8_t* data, size_t size);
