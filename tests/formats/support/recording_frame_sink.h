// A frame sink that records every delivery: a copy of the bytes, the place in the window,
// the times and flags. Its event string ("0K 20K 40K eos") shows a whole delivery at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/frame_sink.h"

namespace testing_support {

struct DeliveredFrame {
  std::vector<uint8_t> bytes;
  ptrdiff_t windowOffset;  // from the start of the window of the call that delivered it
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  BOOL timed;
  BOOL preroll;
  bool discontinuity;  // marked by the reader as following a gap
};

class RecordingFrameSink final : public IFrameSink {
 public:
  ~RecordingFrameSink();

  HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                       BOOL timed, BOOL preroll) override;
  void MarkDiscontinuity() override { discontinuityPending_ = true; }
  HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType) override;

  // The window of the next read call; deliveries outside it are recorded as offset -1.
  void SetWindow(const BYTE* start, LONG capacity);
  // Appends a marker token ("eos", "seek@1000") to the events.
  void Mark(const std::string& token);

  // One token per frame, its start time in milliseconds (exact to 100 ns, "23.2199"), with
  // "K" when it is timed and not preroll, "!" otherwise, then "D" when it follows a gap; and
  // the markers, all in order.
  std::string Events() const;
  const std::vector<DeliveredFrame>& Frames() const { return frames_; }
  const std::vector<AM_MEDIA_TYPE>& MediaTypes() const { return mediaTypes_; }
  // The bytes of every frame delivered, one after the other.
  std::vector<uint8_t> Concatenated() const;
  void Clear();

 private:
  std::vector<DeliveredFrame> frames_;
  std::vector<std::string> tokens_;
  std::vector<AM_MEDIA_TYPE> mediaTypes_;
  const BYTE* window_ = nullptr;
  LONG capacity_ = 0;
  bool discontinuityPending_ = false;
};

// Milliseconds from 100-ns units, exact: 200000 -> "20", 232199 -> "23.2199".
std::string FormatMilliseconds(REFERENCE_TIME time);

}  // namespace testing_support
