// CTimedCountingSink: the counting sink that also notes when the first sample of each new
// segment arrives, so that a benchmark can time a start or a seek to the sample that follows.
// It can also hold every sample until a flush or a stop, as a renderer with a full queue
// does, to keep the source waiting for its regions to come back.
#pragma once

#include <chrono>
#include <optional>
#include <deque>

#include "platform/graph/counting_sink.h"

class CTimedCountingSink : public CCountingSink {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CTimedCountingSink(bool holdSamples = false)
      : CCountingSink(nullptr, nullptr), holding(holdSamples) {}
  ~CTimedCountingSink() override { ReleaseHeld(); }

  // Segments begun so far (NewSegment calls since construction).
  LONG Segments() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return segments;
  }

  // Waits until segment number `segment` (counting from 1) has had its first sample and
  // answers when that sample arrived; nothing when the time runs out.
  std::optional<Clock::time_point> WaitForFirstSample(LONG segment, DWORD timeoutMs) const {
    if (!WaitUntil([&] { return sampledSegment >= segment; }, timeoutMs)) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_dataLock);
    return firstSampleAt;
  }

 protected:
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    ++segments;
    CCountingSink::OnNewSegment(start, stop, rate);
  }
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override {
    if (sampledSegment < segments) {
      firstSampleAt = Clock::now();
      sampledSegment = segments;
    }
    if (holding) {
      sample->AddRef();
      held.push_back(sample);
    }
    return CCountingSink::OnSample(sample, indexInCall, callSize);
  }
  // Called with m_dataLock held; releasing a sample only reaches its allocator.
  void OnBeginFlush() override {
    ReleaseHeld();
    CCountingSink::OnBeginFlush();
  }
  void OnStop() override { ReleaseHeld(); }

 private:
  void ReleaseHeld() {
    for (IMediaSample* sample : held) sample->Release();
    held.clear();
  }

  const bool holding;
  // Under m_dataLock.
  LONG segments = 0;
  LONG sampledSegment = 0;  // the last segment whose first sample has arrived
  Clock::time_point firstSampleAt;
  std::deque<IMediaSample*> held;  // a deque: growing it never copies what it holds
};
