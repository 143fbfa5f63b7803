// Drives an opened StreamState the way the streaming worker does and checks every delivery
// against the plain walk of stream_model.h: each frame laid back to back in its window, byte
// for byte the model's next frame of the file, stamped on from the segment's start without
// gap or step back, marked as a discontinuity exactly where bytes were skipped before it, and
// the end of the stream exactly after the model's last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "formats/stream_reader.h"
#include "fuzz/stream_model.h"

class StreamChecker final : public IFrameSink {
 public:
  StreamChecker(StreamState& state, const uint8_t* file, size_t size, const ModelStream& model,
                std::mt19937_64& random);

  // The reader was rewound or repositioned: the next frame is `next` of the model (none when
  // it is past the last), stamped 0 in a new segment.
  void ExpectSegmentFrom(size_t next);
  // The reader was told the stream ended, or should have been.
  void ExpectEnded();

  // One read call on a fresh window of `capacity` bytes, checked.
  void ReadOnce(LONG capacity);
  // One read call on a window of a random size, mostly large enough to read into.
  void ReadRandom();
  // Read calls until the stream has ended; each call that has room must make progress.
  void ReadToEnd();

  bool Ended() const { return ended_; }
  size_t Next() const { return next_; }

  HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                       BOOL timed, BOOL preroll) override;
  void MarkDiscontinuity() override { discontinuityPending_ = true; }
  HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType) override;

 private:
  struct Delivery {
    BYTE* address;
    LONG length;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    BOOL timed;
    BOOL preroll;
    bool discontinuity;
  };

  // The expected start and stop of model frame `index` in the current segment.
  REFERENCE_TIME StartOf(size_t index) const;
  REFERENCE_TIME StopOf(size_t index) const;

  LONG Guard() const;

  StreamState& state_;
  const uint8_t* file_;
  size_t size_;
  const ModelStream& model_;
  std::mt19937_64& random_;
  std::vector<Delivery> deliveries_;
  size_t next_ = 0;
  size_t segmentFirst_ = 0;
  // AAC: the times of the segment's frames (ModelTimes from its first frame).
  std::vector<REFERENCE_TIME> segmentTimes_;
  bool discontinuityPending_ = false;
  bool ended_ = true;
};
