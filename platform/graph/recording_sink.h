// CRecordingSink: a renderer that records everything that reaches its input pin, in
// arrival order, and can hold samples (keep their references) to put back-pressure on the
// source.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graph/sink_filter.h"

// One arrival at the sink.
struct SinkRecord {
  enum class Kind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };
  Kind kind = Kind::Sample;
  DWORD threadId = 0;  // the thread that delivered it

  // Kind::Sample
  size_t sampleIndex = 0;   // 0 for the first sample since construction or Clear
  std::vector<BYTE> bytes;  // a copy of the sample's actual data
  LONG length = 0;          // IMediaSample::GetActualDataLength
  bool timeSet = false;     // IMediaSample::GetTime succeeded; then start and stop hold it
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG indexInCall = 0;     // position in its Receive/ReceiveMultiple call
  LONG callSize = 1;        // samples in that call

  // Kind::NewSegment
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double rate = 0;
};

class CRecordingSink : public CSinkFilter {
 public:
  // `accepted` as for CSinkFilter: null accepts every type.
  explicit CRecordingSink(const AM_MEDIA_TYPE* accepted = nullptr, HRESULT* result = nullptr);
  // Releases every held sample.
  ~CRecordingSink() override;

  std::vector<SinkRecord> Records() const;
  // Only the samples, in arrival order.
  std::vector<SinkRecord> Samples() const;
  size_t SampleCount() const;
  // The size of every Receive (1) or ReceiveMultiple call, in order.
  std::vector<LONG> CallSizes() const;
  // One token per arrival, separated by spaces: a sample is its start time (or "-" when it
  // has none) followed by K for a sync point, D for a discontinuity and P for preroll;
  // "segment(start,stop,rate)", "eos", "beginflush", "endflush". For example
  // "segment(0,2000000,1) 0KD 200000K eos".
  std::string EventString() const;
  // The read-only flag of the last NotifyAllocator; none before the first.
  std::optional<bool> ReadOnlyFlag() const;
  // Forgets the records (held samples stay held).
  void Clear();

  bool WaitForSamples(size_t count, DWORD timeoutMs) const;

  // From now on every sample that arrives is held: its reference is kept until it is
  // released by ReleaseHeld/ReleaseAllHeld, or, with a finite time, that many
  // milliseconds after it arrived. Stop and BeginFlush release everything held, as a
  // renderer lets go of its samples.
  void HoldSamples(DWORD milliseconds = INFINITE);
  // Samples that arrive from now on are not held; those held stay held.
  void StopHolding();
  size_t HeldCount() const;
  // The sample indices of the held samples, in arrival order.
  std::vector<size_t> HeldSamples() const;
  bool WaitForHeld(size_t count, DWORD timeoutMs) const;
  // Releases the held sample with this sample index; false if it is not held.
  bool ReleaseHeld(size_t sampleIndex);
  // Releases every held sample; answers how many.
  size_t ReleaseAllHeld();

 protected:
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnNotifyAllocator(BOOL readOnly) override;
  void OnStop() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    size_t sampleIndex;
    IMediaSample* sample;
    Clock::time_point releaseAt;  // Clock::time_point::max() when held until told
  };

  // With m_dataLock held: hands every held sample to the caller to release.
  std::vector<IMediaSample*> TakeAllHeld();
  // Releases timed holds when they fall due.
  void ReleaseThread();

  std::vector<SinkRecord> m_records;
  size_t m_samples;
  std::optional<bool> m_readOnly;
  bool m_holding;
  DWORD m_holdMs;
  std::vector<Held> m_held;
  std::thread m_releaser;
  bool m_releaserExit;
  std::condition_variable m_holdChanged;
};
