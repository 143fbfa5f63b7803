// The stress test's renderer.
#include "tests/hardening/stress_sink.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// releaser_ is declared last, so held_ and exit_ already exist when its thread starts reading
// them. The thread also runs when the sink is paced, where held_ stays empty and it finds nothing
// to release.
CStressSink::CStressSink(const stream_test::ExpectedStream* expected, size_t headerBytes,
                         uint32_t seed, HRESULT* result, double speed)
    : CSinkFilter("CStressSink", nullptr, result),
      clock_(speed),
      expected_(expected),
      headerBytes_(headerBytes),
      releaser_([this, seed] { ReleaseThread(seed); }) {}

CStressSink::~CStressSink() { StopReleasing(); }

void CStressSink::StopReleasing() {
  // The flag goes up and the join is done before the lock is taken: ReleaseThread needs m_dataLock
  // to finish its round, so joining under it would deadlock. A second call, such as the
  // destructor's, finds nothing to join.
  exit_ = true;
  if (releaser_.joinable()) releaser_.join();
  std::lock_guard<std::mutex> lock(m_dataLock);
  ReleaseAllLocked();
}

std::vector<StressRecord> CStressSink::Records() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return records_;
}

size_t CStressSink::HeldCount() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return held_.size();
}

HRESULT CStressSink::OnSample(IMediaSample* sample, LONG, LONG) {
  StressRecord record;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const size_t length = static_cast<size_t>(sample->GetActualDataLength());
  // A sample too short to carry an index keeps frame at -1 and bytesMatch false, so it is still
  // recorded, as a mismatch.
  if (data != nullptr && length >= headerBytes_ + 4) {
    const BYTE* b = data + headerBytes_;
    // Undoes FrameIndexBytes: index 300 is stored as 44, 2, 0, 0 and comes back as 44 + (2 << 7) =
    // 300.
    record.frame = b[0] | (b[1] << 7) | (b[2] << 14) | (b[3] << 21);
    if (record.frame >= 0 && static_cast<size_t>(record.frame) < expected_->frames.size()) {
      const stream_test::ExpectedFrame& f = expected_->frames[static_cast<size_t>(record.frame)];
      // The length is compared first, so memcmp never runs past the frame's own bytes.
      record.bytesMatch = f.length == length &&
                          std::memcmp(data, expected_->file.data() + f.offset, length) == 0;
    }
  }
  sample->GetTime(&record.start, &record.stop);
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  records_.push_back(record);
  // Once the releasing thread has ended, nothing would give a held sample back: the sink
  // then lets each go as it arrives, as it does when it plays in real time.
  if (!exit_ && !clock_.Paced()) {
    // This reference is paid back by exactly one Release, in ReleaseThread or in ReleaseAllLocked.
    sample->AddRef();
    held_.push_back(sample);
  }
  return S_OK;
}

STDMETHODIMP CStressSink::Run(REFERENCE_TIME tStart) {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    clock_.Resume();
  }
  return CSinkFilter::Run(tStart);
}

void CStressSink::WaitToRender(IMediaSample* sample) {
  clock_.WaitToRender(sample, m_dataLock, m_changed);
}

void CStressSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) {
  clock_.Restart();
  StressRecord record;
  record.kind = StressRecord::Kind::NewSegment;
  record.segmentStart = start;
  record.segmentStop = stop;
  records_.push_back(record);
}

void CStressSink::OnEndOfStream() {
  StressRecord record;
  record.kind = StressRecord::Kind::EndOfStream;
  records_.push_back(record);
}

void CStressSink::OnBeginFlush() {
  StressRecord record;
  record.kind = StressRecord::Kind::BeginFlush;
  records_.push_back(record);
  // Ends a wait in WaitToRender; OnEndFlush or the next Run resumes the clock.
  clock_.Interrupt();
  ReleaseAllLocked();
}

void CStressSink::OnEndFlush() {
  StressRecord record;
  record.kind = StressRecord::Kind::EndFlush;
  records_.push_back(record);
  clock_.Resume();
  clock_.Restart();
}

void CStressSink::OnStop() {
  clock_.Interrupt();
  clock_.Restart();
  ReleaseAllLocked();
}

void CStressSink::ReleaseAllLocked() {
  // Releasing a sample only reaches its allocator, which takes no lock of the sink.
  for (IMediaSample* sample : held_) sample->Release();
  held_.clear();
}

void CStressSink::ReleaseThread(uint32_t seed) {
  std::mt19937 random(seed);
  while (!exit_) {
    std::vector<IMediaSample*> due;
    {
      std::lock_guard<std::mutex> lock(m_dataLock);
      // A random few of the held samples, wherever they are in the arrival order.
      const size_t count = std::min<size_t>(held_.size(), random() % 48);
      for (size_t i = 0; i < count; ++i) {
        // count is at most the size of held_, so the modulus is never zero. The last entry fills
        // the gap: taking index 1 of A, B, C, D leaves A, D, C.
        const size_t at = random() % held_.size();
        due.push_back(held_[at]);
        held_[at] = held_.back();
        held_.pop_back();
      }
    }
    // These samples have already left held_, so a flush or stop meanwhile cannot release them
    // twice, though HeldCount no longer counts them.
    for (IMediaSample* sample : due) sample->Release();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
  }
}
