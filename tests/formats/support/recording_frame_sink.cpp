// The recording frame sink.
#include "tests/formats/support/recording_frame_sink.h"

#include <cstring>

#include "platform/com/com.h"

namespace testing_support {

// Keeps each delivery twice, as a copied record in frames_ and as a text token in tokens_, where
// Mark's tokens fall in call order, so Events can show the whole run as one string. Window offsets
// depend on SetWindow having been called before the read. A discontinuity mark stays pending until
// the next delivery takes it.
std::string FormatMilliseconds(REFERENCE_TIME time) {
  std::string sign = time < 0 ? "-" : "";
  const REFERENCE_TIME magnitude = time < 0 ? -time : time;
  std::string text = sign + std::to_string(magnitude / 10000);
  REFERENCE_TIME fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction counts ten-thousandths of a millisecond, so leading zeros matter: 200500 leaves
    // 500, padded to "0500" and trimmed to give "20.05".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

RecordingFrameSink::~RecordingFrameSink() { Clear(); }

HRESULT RecordingFrameSink::DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start,
                                         REFERENCE_TIME stop, BOOL timed, BOOL preroll) {
  DeliveredFrame frame;
  frame.bytes.assign(address, address + (length > 0 ? length : 0));
  frame.windowOffset = -1;
  // The whole frame must lie inside the window, not just its start; otherwise the offset stays -1.
  if (window_ != nullptr && address >= window_ && address + length <= window_ + capacity_) {
    frame.windowOffset = address - window_;
  }
  frame.start = start;
  frame.stop = stop;
  frame.timed = timed;
  frame.preroll = preroll;
  frame.discontinuity = discontinuityPending_;
  // Cleared here so that one mark flags one frame only.
  discontinuityPending_ = false;
  tokens_.push_back(FormatMilliseconds(start) + (timed && !preroll ? "K" : "!") +
                    (frame.discontinuity ? "D" : ""));
  frames_.push_back(std::move(frame));
  return S_OK;
}

HRESULT RecordingFrameSink::AddMediaType(const AM_MEDIA_TYPE* mediaType) {
  // The struct copy still points at the caller's format block, so a non-empty block is duplicated
  // below for Clear to free.
  AM_MEDIA_TYPE copy = *mediaType;
  if (mediaType->cbFormat != 0 && mediaType->pbFormat != nullptr) {
    copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mediaType->cbFormat));
    std::memcpy(copy.pbFormat, mediaType->pbFormat, mediaType->cbFormat);
  }
  mediaTypes_.push_back(copy);
  return S_OK;
}

void RecordingFrameSink::SetWindow(const BYTE* start, LONG capacity) {
  window_ = start;
  capacity_ = capacity;
}

void RecordingFrameSink::Mark(const std::string& token) { tokens_.push_back(token); }

std::string RecordingFrameSink::Events() const {
  std::string text;
  for (const std::string& token : tokens_) {
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

std::vector<uint8_t> RecordingFrameSink::Concatenated() const {
  std::vector<uint8_t> all;
  for (const DeliveredFrame& frame : frames_) all.insert(all.end(), frame.bytes.begin(), frame.bytes.end());
  return all;
}

// Leaves the window and a pending discontinuity mark as they are.
void RecordingFrameSink::Clear() {
  frames_.clear();
  tokens_.clear();
  for (AM_MEDIA_TYPE& type : mediaTypes_) CoTaskMemFree(type.pbFormat);
  mediaTypes_.clear();
}

}  // namespace testing_support
