// The seek index: the frames the open walk noted, in file order. One thread (the walk) appends
// while others (seeks, the read loop) look points up, with no lock: a point never moves once
// appended, and a reader sees the points the count it loaded publishes.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>

#include "formats/sample_clock.h"
#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

// One point of the seek index: a frame the open walk found, with its place in the stream.
struct SeekPoint {
  SeekPoint() = default;
  SeekPoint(ULONG offset, ULONG frame, REFERENCE_TIME time, const SampleClock& clock = {})
      : offset(offset), frame(frame), time(time), clock(clock) {}

  ULONG offset = 0;         // the frame's first byte in the file
  ULONG frame = 0;          // its number, 0 being the first frame of the stream
  REFERENCE_TIME time = 0;  // its start time from the start of the stream
  SampleClock clock;        // AAC: the clock that times this frame, from the start of the stream
};

class SeekIndex {
 public:
  SeekIndex() = default;
  SeekIndex(const SeekIndex&) = delete;
  SeekIndex& operator=(const SeekIndex&) = delete;

  // The points published so far; every point below it can be read.
  size_t size() const { return count_.load(std::memory_order_acquire); }
  bool empty() const { return size() == 0; }
  // Point `i`, below a size() this thread has loaded.
  const SeekPoint& operator[](size_t i) const {
    const Place place = PlaceOf(i);
    return chunks_[place.chunk].get()[place.slot];
  }

  // The one writer's: appends a point and publishes it. False when memory runs out; the index
  // then keeps the points it has, and seeks go on with them.
  bool push_back(const SeekPoint& point);
  // Empties the index; only while no other thread uses it.
  void clear();

  // How far the walk behind the index has gone, each only ever growing: the frames it found,
  // where the last of them stops in time, and the offset it has reached. A seek to a time
  // below CoveredTime() finds its frame through the points; one beyond has to estimate.
  // Published after the points they cover.
  void Cover(DWORD offset, ULONG frames, REFERENCE_TIME time) {
    coveredOffset_.store(offset, std::memory_order_release);
    coveredFrames_.store(frames, std::memory_order_release);
    coveredTime_.store(time, std::memory_order_release);
  }
  DWORD CoveredOffset() const { return coveredOffset_.load(std::memory_order_acquire); }
  ULONG CoveredFrames() const { return coveredFrames_.load(std::memory_order_acquire); }
  REFERENCE_TIME CoveredTime() const { return coveredTime_.load(std::memory_order_acquire); }

  // The last point at or before `time`, else the first; null when empty.
  const SeekPoint* LastAtOrBefore(REFERENCE_TIME time) const;
  // The first point after `offset`; null when there is none.
  const SeekPoint* FirstAfter(DWORD offset) const;

 private:
  // Chunk k holds kFirstChunk << k points, so that 27 chunks hold more points than a 32-bit
  // file can have frames, and no point moves as the index grows.
  static constexpr size_t kFirstChunkBits = 6;
  static constexpr size_t kFirstChunk = size_t{1} << kFirstChunkBits;
  static constexpr size_t kChunks = 27;

  struct Place {
    size_t chunk;
    size_t slot;
  };
  static Place PlaceOf(size_t i) {
    const size_t biased = i + kFirstChunk;
    const size_t chunk = static_cast<size_t>(std::bit_width(biased)) - 1 - kFirstChunkBits;
    return {chunk, biased - (kFirstChunk << chunk)};
  }

  std::array<std::unique_ptr<SeekPoint[]>, kChunks> chunks_;
  std::atomic<size_t> count_{0};
  std::atomic<DWORD> coveredOffset_{0};
  std::atomic<ULONG> coveredFrames_{0};
  std::atomic<REFERENCE_TIME> coveredTime_{0};
};
