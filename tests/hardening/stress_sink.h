// A renderer for the stress test: it checks every sample against the file as it arrives and
// keeps only a compact record. Either it holds every sample and lets a thread of its own
// release them in random order after random times, or it plays in real time at a chosen
// speed: each Receive returns at the sample's time, the clock starting with the first sample
// of each segment. Stop and BeginFlush release everything and end a wait, as a renderer does.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/graph/render_clock.h"
#include "platform/graph/sink_filter.h"
#include "tests/integration/expected_stream.h"

// Each frame of a stress file carries its own index in the four bytes after its header.
struct StressRecord {
  enum class Kind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };
  Kind kind = Kind::Sample;
  // Kind::Sample: the frame the bytes name, whether every byte is that frame's, the times
  // and the discontinuity flag.
  long frame = -1;
  bool bytesMatch = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool discontinuity = false;
  // Kind::NewSegment.
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
};

class CStressSink : public CSinkFilter {
 public:
  // `expected` outlives the sink; `headerBytes` is where a frame's index starts. A `speed`
  // above 0 plays at that many times real time instead of holding samples.
  CStressSink(const stream_test::ExpectedStream* expected, size_t headerBytes, uint32_t seed,
              HRESULT* result, double speed = 0);
  ~CStressSink() override;

  std::vector<StressRecord> Records() const;
  size_t HeldCount() const;
  // Ends the releasing thread and releases what is still held; from then on the sink holds
  // nothing (the source reads into a bounded block and cannot run ahead of a sink that
  // never lets go).
  void StopReleasing();

 protected:
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnNotifyAllocator(BOOL) override {}
  void OnStop() override;
  bool Paced() const override { return clock_.Paced(); }
  void WaitToRender(IMediaSample* sample) override;

 public:
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 private:
  void ReleaseThread(uint32_t seed);
  // With m_dataLock held.
  void ReleaseAllLocked();

  // Under m_dataLock.
  RenderClock clock_;
  const stream_test::ExpectedStream* expected_;
  size_t headerBytes_;
  std::vector<StressRecord> records_;
  std::vector<IMediaSample*> held_;
  std::atomic<bool> exit_{false};
  std::thread releaser_;
};

// The index a stress frame carries: four 7-bit groups, low first, so no byte is 0xFF.
inline std::vector<uint8_t> FrameIndexBytes(uint32_t index) {
  return {static_cast<uint8_t>(index & 0x7F), static_cast<uint8_t>((index >> 7) & 0x7F),
          static_cast<uint8_t>((index >> 14) & 0x7F), static_cast<uint8_t>((index >> 21) & 0x7F)};
}
