// The scripted reader filter shared by the pin and worker tests.
#include "tests/streaming_pin/fake_reader_filter.h"

#include <chrono>
#include <new>
#include <thread>

// Feeds the reader's real worker, allocator and output pin from a scripted source of numbered
// frames, so that tests can check what arrives and when. Pause restarts the worker, which calls
// back into ProcessBuffer: the call passes the gate, appends the buffer to the window, writes
// whole frames there, delivers them and consumes their bytes. Flushes, seeks and the end of stream
// arrive through the other callbacks, which log themselves and reset the window or the source.
// Gate state and log each have their own mutex, apart from the filter and streaming locks, so a
// test thread can steer or inspect a worker that is held inside a buffer.
BYTE FrameByte(int index, LONG offset) {
  // Index 300 (0x12C) gives the bytes 0x2C, 0x01, 0, 0.
  if (offset < 4) return static_cast<BYTE>((static_cast<unsigned>(index) >> (8 * offset)) & 0xFF);
  return static_cast<BYTE>((index * 31 + offset * 7) & 0xFF);
}

bool FrameBytesMatch(int index, const BYTE* data, LONG length) {
  for (LONG i = 0; i < length; ++i) {
    if (data[i] != FrameByte(index, i)) return false;
  }
  return true;
}

// The condition is tested before the clock, so even a zero timeout tests it once.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

FakeReaderFilter* FakeReaderFilter::Create(const FakeScript& script,
                                           const AM_MEDIA_TYPE* offered) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) FakeReaderFilter(script, offered, &hr);
  if (filter == nullptr) return nullptr;
  // Taken before the result is checked, so that a failed construction is torn down by the release
  // below.
  filter->NonDelegatingAddRef();
  if (FAILED(hr)) {
    filter->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}

FakeReaderFilter::FakeReaderFilter(const FakeScript& script, const AM_MEDIA_TYPE* offered,
                                   HRESULT* result)
    : CBaseFilter("FakeReaderFilter", nullptr, &filterLock, CLSID_FakeReaderFilter),
      script(script) {
  // What the reader's load does: the allocator, attached to the worker, then the pin with
  // its type and the stream's duration.
  allocator = new CSequentialAllocator(result);
  allocator->AddRef();
  worker = new CReaderStreamThread(this);
  HRESULT hr = worker->AttachAllocator(allocator);
  if (SUCCEEDED(hr) && script.regionSize != 0) {
    ALLOCATOR_PROPERTIES request = {script.regionCount, script.regionSize, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    hr = allocator->SetProperties(&request, &actual);
  }
  // A failure is only noted and construction goes on, so the destructor finds allocator, worker
  // and pin all set.
  if (FAILED(hr)) *result = hr;

  pin = new CReaderOutputPin(this, result, WSTR("Audio"));
  // The pin list's two references: one through the owning unknown, one through IPin.
  pin->GetOwner()->AddRef();
  static_cast<IPin*>(pin)->AddRef();
  if (offered != nullptr) {
    hr = pin->FrameSink()->AddMediaType(offered);
    if (FAILED(hr)) *result = hr;
  }
  pin->Seeking()->SetDuration(script.frameCount * script.frameDuration);
}

FakeReaderFilter::~FakeReaderFilter() {
  // The worker goes first, so that nothing streams into a pin that is going away.
  worker->DetachAllocator();
  if (pin->IsConnected()) {
    pin->GetConnected()->Disconnect();
    pin->Disconnect();
  }
  static_cast<IPin*>(pin)->Release();
  pin->GetOwner()->Release();
  delete worker;
  allocator->Release();
}

int FakeReaderFilter::GetPinCount() { return 1; }

CBasePin* FakeReaderFilter::GetPin(int n) { return n == 0 ? pin : nullptr; }

STDMETHODIMP FakeReaderFilter::Pause() {
  CAutoLock lock(&filterLock);
  if (m_State == State_Paused) return S_OK;
  // From running, only the state changes: the worker and the pin stay as they are.
  if (m_State == State_Running) {
    m_State = State_Paused;
    return S_OK;
  }
  if (pin->IsConnected()) pin->Active();
  CAutoLock streaming(&streamingLock);
  // Emptied before the worker starts: its first GetBuffer sets the window start under the
  // allocator's lock only, which the window operations do not take.
  allocator->DiscardWindow();
  worker->Restart();
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP FakeReaderFilter::Stop() {
  CAutoLock lock(&filterLock);
  if (m_State == State_Stopped) return S_OK;
  // Ended before the streaming lock is taken: the worker fills under that lock, and waiting for it
  // while holding the lock could deadlock.
  worker->Stop();
  CAutoLock streaming(&streamingLock);
  if (pin->IsConnected()) pin->Inactive();
  m_State = State_Stopped;
  allocator->DiscardWindow();
  return S_OK;
}

void FakeReaderFilter::SetFillPermits(int permits) {
  {
    std::lock_guard<std::mutex> lock(gateLock);
    fillPermits = permits;
    // A worker waiting now passes; WaitAtGate then waits for its next stop.
    if (permits != 0) waitingAtGate = false;
  }
  gateChanged.notify_all();
}

bool FakeReaderFilter::WaitAtGate(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(gateLock);
  return gateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return waitingAtGate; });
}

bool FakeReaderFilter::WaitForPendingRequest(DWORD timeoutMs) {
  return PollUntil([this] { return worker->CheckRequest(nullptr) != FALSE; }, timeoutMs);
}

HRESULT FakeReaderFilter::ProcessBuffer(IMediaSample* sample) {
  {
    std::unique_lock<std::mutex> lock(gateLock);
    // Set and announced before the wait, so WaitAtGate can see a worker that finds no permit.
    waitingAtGate = fillPermits == 0;
    gateChanged.notify_all();
    gateChanged.wait(lock, [this] { return fillPermits != 0; });
    waitingAtGate = false;
    // A negative count is never used up, so the gate stays open.
    if (fillPermits > 0) --fillPermits;
  }
  Record(sample->IsDiscontinuity() == S_OK ? "fill+disc" : "fill");
  allocator->AppendBuffer(sample);
  LONG length = 0;
  BYTE* window = allocator->GetWindow(&length);
  LONG used = 0;
  HRESULT hr = ReadFrames(window, length, &used);
  if (hr != S_OK) return hr;
  // What is left of a frame's room stays for the next buffer. With 4000-byte regions and 1500-byte
  // frames, the first buffer takes two frames and leaves 1000 bytes; the second makes 5000, takes
  // three and leaves 500.
  allocator->Consume(used);
  // Sends a partly filled batch now, so these frames do not wait for later ones to complete it.
  if (COutputQueue* queue = pin->OutputQueue()) queue->SendAnyway();

  const int limit = decommitAfter.load();
  if (limit >= 0 && framesRead.load() >= limit) {
    // Cleared first, so one request decommits once.
    decommitAfter.store(-1);
    allocator->Decommit();
  }
  return S_OK;
}

HRESULT FakeReaderFilter::ReadFrames(BYTE* window, LONG length, LONG* used) {
  *used = 0;
  // The exchange takes the failure out, so it hits one read; the source does not move.
  const HRESULT failure = pendingFailure.exchange(S_OK);
  if (failure != S_OK) return failure;
  if (endOfStream) return S_FALSE;
  while (position < script.frameCount && length - *used >= script.frameSize) {
    BYTE* frame = window + *used;
    for (LONG i = 0; i < script.frameSize; ++i) frame[i] = FrameByte(position, i);
    const REFERENCE_TIME start = streamTime;
    const REFERENCE_TIME stop = start + script.frameDuration;
    // Like the readers, the fake does not look at the answer.
    pin->FrameSink()->DeliverFrame(frame, script.frameSize, start, stop, TRUE, FALSE);
    streamTime = stop;
    ++position;
    ++framesRead;
    *used += script.frameSize;
  }
  // The call that lays the last frame still answers S_OK, so its frames are consumed and sent; the
  // next call answers S_FALSE.
  if (position >= script.frameCount) endOfStream = true;
  return S_OK;
}

HRESULT FakeReaderFilter::DeliverEndOfStreamToPins() {
  Record("eos");
  allocator->DiscardWindow();
  if (pin->IsConnected()) pin->DeliverEndOfStream();
  return S_OK;
}

HRESULT FakeReaderFilter::BeginFlushPins() {
  Record("begin-flush:" + WorkerStateName());
  if (pin->IsConnected()) pin->DeliverBeginFlush();
  return S_OK;
}

HRESULT FakeReaderFilter::EndFlushPins() {
  Record("end-flush:" + WorkerStateName());
  allocator->DiscardWindow();
  if (pin->IsConnected()) pin->DeliverEndFlush();
  return S_OK;
}

HRESULT FakeReaderFilter::SeekSource(REFERENCE_TIME start, REFERENCE_TIME) {
  Record("seek:" + WorkerStateName());
  // Rounds down to a whole frame: at 200000 per frame, a start of 500000 gives frame 2.
  const REFERENCE_TIME frame = start < 0 ? 0 : start / script.frameDuration;
  // Limited while still 64 bits wide, so a far seek cannot overflow the int.
  position = frame > script.frameCount ? script.frameCount : static_cast<int>(frame);
  endOfStream = position >= script.frameCount;
  // Frame times count from the seek target, which the pin receives separately as its position.
  streamTime = 0;
  pin->Seeking()->SetCurrentPosition(start);
  return S_OK;
}

void FakeReaderFilter::PositionForRestart(bool /*resume*/) {
  // A stop midway keeps its place and times; a source at its end, as a new one is marked, starts
  // again from frame 0.
  if (!endOfStream) return;
  position = 0;
  endOfStream = false;
  streamTime = 0;
}

int FakeReaderFilter::Position() { return position.load(); }

std::vector<std::string> FakeReaderFilter::Log() {
  std::lock_guard<std::mutex> lock(logLock);
  return log;
}

void FakeReaderFilter::Record(const std::string& entry) {
  std::lock_guard<std::mutex> lock(logLock);
  log.push_back(entry);
}

std::string FakeReaderFilter::WorkerStateName() {
  switch (worker->State()) {
    case CStreamThread::Running:
      return "running";
    case CStreamThread::Paused:
      return "paused";
    case CStreamThread::Stopped:
      return "stopped";
  }
  return "?";
}
