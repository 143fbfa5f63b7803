// The recording sink.
#include "platform/graph/recording_sink.h"

#include <algorithm>
#include <sstream>

// Turns each arrival at the pin into a SinkRecord and, while holding is on, keeps an extra
// reference on each sample. The On... hooks run with m_dataLock already held by the base, so they
// must not lock it, while the public methods take it themselves. Held samples leave through
// ReleaseHeld, ReleaseAllHeld, a flush, a stop, the destructor or, for timed holds, the release
// thread. The base notifies m_changed after an accepted sample, which wakes WaitForSamples and
// WaitForHeld.
CRecordingSink::CRecordingSink(const AM_MEDIA_TYPE* accepted, HRESULT* result)
    : CSinkFilter("CRecordingSink", accepted, result),
      m_samples(0),
      m_holding(false),
      m_holdMs(INFINITE),
      m_releaserExit(false) {}

CRecordingSink::~CRecordingSink() {
  {
    // The flag is set under the lock so that the release thread cannot miss it between its check
    // and its wait. The lock must be free again before the join, because that thread needs it to
    // leave its loop.
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_releaserExit = true;
  }
  m_holdChanged.notify_all();
  if (m_releaser.joinable()) m_releaser.join();
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    held = TakeAllHeld();
  }
  for (IMediaSample* sample : held) sample->Release();
}

HRESULT CRecordingSink::OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) {
  SinkRecord record;
  record.kind = SinkRecord::Kind::Sample;
  record.threadId = GetCurrentThreadId();
  // The index is the count before this sample, so the first one gets 0 and m_samples is then 1.
  record.sampleIndex = m_samples++;
  record.length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  // The bytes are copied because the allocator may hand the buffer out again once the sample is
  // released.
  if (record.length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data != nullptr) {
    record.bytes.assign(data, data + record.length);
  }
  record.timeSet = SUCCEEDED(sample->GetTime(&record.start, &record.stop));
  // Without a time, both fields are set to 0 so that a record never carries values left by a
  // failed GetTime.
  if (!record.timeSet) record.start = record.stop = 0;
  // These three calls answer "no" with S_FALSE, which SUCCEEDED would take for a yes.
  record.syncPoint = sample->IsSyncPoint() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  record.preroll = sample->IsPreroll() == S_OK;
  record.indexInCall = indexInCall;
  record.callSize = callSize;
  if (m_holding) {
    // The extra reference keeps the buffer from going back to its allocator, so a source with a
    // fixed pool runs out of buffers and has to wait.
    sample->AddRef();
    // INFINITE is a marker, not a duration: added as milliseconds it would fall due after about
    // 49.7 days. The deadline is fixed on arrival, so a later HoldSamples does not move it.
    Clock::time_point releaseAt = m_holdMs == INFINITE
                                      ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(m_holdMs);
    m_held.push_back(Held{record.sampleIndex, sample, releaseAt});
    // The release thread may be asleep with no deadline or a later one, so it has to work out its
    // next wake-up again.
    if (m_holdMs != INFINITE) m_holdChanged.notify_all();
  }
  m_records.push_back(std::move(record));
  return S_OK;
}

void CRecordingSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  SinkRecord record;
  record.kind = SinkRecord::Kind::NewSegment;
  record.threadId = GetCurrentThreadId();
  record.segmentStart = start;
  record.segmentStop = stop;
  record.rate = rate;
  m_records.push_back(std::move(record));
}

void CRecordingSink::OnEndOfStream() {
  SinkRecord record;
  record.kind = SinkRecord::Kind::EndOfStream;
  record.threadId = GetCurrentThreadId();
  m_records.push_back(std::move(record));
}

void CRecordingSink::OnBeginFlush() {
  SinkRecord record;
  record.kind = SinkRecord::Kind::BeginFlush;
  record.threadId = GetCurrentThreadId();
  m_records.push_back(std::move(record));
  // The lock is held here; releasing a sample only reaches its allocator.
  for (IMediaSample* sample : TakeAllHeld()) sample->Release();
}

void CRecordingSink::OnEndFlush() {
  SinkRecord record;
  record.kind = SinkRecord::Kind::EndFlush;
  record.threadId = GetCurrentThreadId();
  m_records.push_back(std::move(record));
}

void CRecordingSink::OnNotifyAllocator(BOOL readOnly) { m_readOnly = readOnly != FALSE; }

void CRecordingSink::OnStop() {
  // Already under m_dataLock, so the samples are released here rather than through ReleaseAllHeld,
  // which would lock it a second time.
  for (IMediaSample* sample : TakeAllHeld()) sample->Release();
}

// The references move to the caller, who must release each one once. Emptying m_held under the
// lock keeps two releasing paths from getting the same sample.
std::vector<IMediaSample*> CRecordingSink::TakeAllHeld() {
  std::vector<IMediaSample*> samples;
  samples.reserve(m_held.size());
  for (const Held& held : m_held) samples.push_back(held.sample);
  m_held.clear();
  return samples;
}

std::vector<SinkRecord> CRecordingSink::Records() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_records;
}

std::vector<SinkRecord> CRecordingSink::Samples() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  std::vector<SinkRecord> samples;
  for (const SinkRecord& record : m_records) {
    if (record.kind == SinkRecord::Kind::Sample) samples.push_back(record);
  }
  return samples;
}

size_t CRecordingSink::SampleCount() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_samples;
}

std::vector<LONG> CRecordingSink::CallSizes() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  std::vector<LONG> sizes;
  for (const SinkRecord& record : m_records) {
    // Each sample of a call carries the call's size, so only the first is counted: a call of 3
    // samples adds one 3, not three. The size is what the caller passed, even if the call ended
    // early.
    if (record.kind == SinkRecord::Kind::Sample && record.indexInCall == 0) {
      sizes.push_back(record.callSize);
    }
  }
  return sizes;
}

std::string CRecordingSink::EventString() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  std::ostringstream out;
  bool first = true;
  for (const SinkRecord& record : m_records) {
    if (!first) out << ' ';
    first = false;
    switch (record.kind) {
      case SinkRecord::Kind::Sample:
        if (record.timeSet) {
          out << record.start;
        } else {
          out << '-';
        }
        if (record.syncPoint) out << 'K';
        if (record.discontinuity) out << 'D';
        if (record.preroll) out << 'P';
        break;
      case SinkRecord::Kind::NewSegment:
        out << "segment(" << record.segmentStart << ',' << record.segmentStop << ','
            << record.rate << ')';
        break;
      case SinkRecord::Kind::EndOfStream:
        out << "eos";
        break;
      case SinkRecord::Kind::BeginFlush:
        out << "beginflush";
        break;
      case SinkRecord::Kind::EndFlush:
        out << "endflush";
        break;
    }
  }
  return out.str();
}

std::optional<bool> CRecordingSink::ReadOnlyFlag() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_readOnly;
}

void CRecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_records.clear();
  // Numbering starts at 0 again while held samples keep their old indices, so a new sample can
  // share an index with one held since before Clear.
  m_samples = 0;
}

bool CRecordingSink::WaitForSamples(size_t count, DWORD timeoutMs) const {
  return WaitUntil([&] { return m_samples >= count; }, timeoutMs);
}

void CRecordingSink::HoldSamples(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_holding = true;
  m_holdMs = milliseconds;
  // The thread is started once, at the first finite hold, and serves later ones until the
  // destructor joins it. It waits for m_dataLock first, so it sees the settings made here.
  if (milliseconds != INFINITE && !m_releaser.joinable()) {
    m_releaser = std::thread([this] { ReleaseThread(); });
  }
}

void CRecordingSink::StopHolding() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_holding = false;
}

size_t CRecordingSink::HeldCount() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_held.size();
}

std::vector<size_t> CRecordingSink::HeldSamples() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  std::vector<size_t> indices;
  for (const Held& held : m_held) indices.push_back(held.sampleIndex);
  return indices;
}

bool CRecordingSink::WaitForHeld(size_t count, DWORD timeoutMs) const {
  return WaitUntil([&] { return m_held.size() >= count; }, timeoutMs);
}

bool CRecordingSink::ReleaseHeld(size_t sampleIndex) {
  IMediaSample* sample = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    // m_held is in arrival order, so the earliest match is taken if two held samples share an
    // index.
    auto it = std::find_if(m_held.begin(), m_held.end(),
                           [&](const Held& held) { return held.sampleIndex == sampleIndex; });
    if (it == m_held.end()) return false;
    sample = it->sample;
    m_held.erase(it);
  }
  // Once erased, the reference belongs to this call alone, so it can be dropped outside the lock
  // without holding up deliveries.
  sample->Release();
  return true;
}

size_t CRecordingSink::ReleaseAllHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    held = TakeAllHeld();
  }
  for (IMediaSample* sample : held) sample->Release();
  return held.size();
}

// Each round looks for the earliest deadline, sleeps until then or until notified, and starts over
// after waking, because m_held may have changed meanwhile.
void CRecordingSink::ReleaseThread() {
  std::unique_lock<std::mutex> lock(m_dataLock);
  while (!m_releaserExit) {
    Clock::time_point next = Clock::time_point::max();
    for (const Held& held : m_held) next = std::min(next, held.releaseAt);
    // Nothing is held, or only samples without a time limit: sleep until a timed hold or the
    // destructor notifies.
    if (next == Clock::time_point::max()) {
      m_holdChanged.wait(lock);
      continue;
    }
    if (Clock::now() < next) {
      m_holdChanged.wait_until(lock, next);
      continue;
    }
    std::vector<IMediaSample*> due;
    Clock::time_point now = Clock::now();
    // Samples not yet due move to the front and keep their arrival order, which HeldSamples relies
    // on. With deadlines 100, 300 and 200 at time 200, the one at 300 stays and the other two are
    // released.
    auto it = std::stable_partition(m_held.begin(), m_held.end(),
                                    [&](const Held& held) { return held.releaseAt > now; });
    for (auto d = it; d != m_held.end(); ++d) due.push_back(d->sample);
    m_held.erase(it, m_held.end());
    lock.unlock();
    for (IMediaSample* sample : due) sample->Release();
    // The lock is needed again before the loop reads m_releaserExit and m_held.
    lock.lock();
  }
}
