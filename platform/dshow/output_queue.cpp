// The framework's output queue.
#include "platform/dshow/output_queue.h"

#include <new>

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* result, BOOL bAuto, BOOL bQueue,
                           LONG batchSize, BOOL bBatchExact, LONG /*listSize*/,
                           DWORD priority, bool /*flushingOpt*/)
    : m_pPin(inputPin),
      m_pInputPin(nullptr),
      m_lBatchSize(batchSize < 1 ? 1 : batchSize),
      m_bBatchExact(bBatchExact),
      m_bThread(false),
      m_hThread(nullptr),
      m_evWork(FALSE),
      m_bTerminate(false),
      m_bFlushing(false),
      m_bDelivering(false),
      m_hr(S_OK) {
  HRESULT hr = S_OK;
  if (m_pPin == nullptr) {
    hr = E_POINTER;
  } else {
    m_pPin->AddRef();
    if (FAILED(m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
      m_pInputPin = nullptr;
      hr = E_NOINTERFACE;
    }
  }
  if (SUCCEEDED(hr)) {
    try {
      m_batch.reserve(static_cast<size_t>(m_lBatchSize));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  if (SUCCEEDED(hr)) {
    m_bThread = bAuto ? m_pInputPin->ReceiveCanBlock() == S_OK : bQueue != FALSE;
    if (m_bThread) {
      if (static_cast<HANDLE>(m_evWork) == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        m_hThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
        if (m_hThread == nullptr) {
          hr = E_OUTOFMEMORY;
        } else {
          SetThreadPriority(m_hThread, static_cast<int>(priority));
        }
      }
    }
  }
  if (FAILED(hr) && result != nullptr) *result = hr;
}

COutputQueue::~COutputQueue() {
  if (m_hThread != nullptr) {
    Lock();
    m_bTerminate = true;
    Unlock();
    m_evWork.Set();
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  for (Packet& packet : m_queue) {
    if (packet.kind == Kind::Sample) packet.sample->Release();
  }
  if (m_pInputPin != nullptr) m_pInputPin->Release();
  if (m_pPin != nullptr) m_pPin->Release();
}

DWORD WINAPI COutputQueue::ThreadEntry(LPVOID queue) {
  return static_cast<COutputQueue*>(queue)->ThreadProc();
}

DWORD COutputQueue::ThreadProc() {
  std::deque<Packet> work;
  for (;;) {
    m_DeliveryLock.Lock();
    Lock();
    if (m_bTerminate) {
      Unlock();
      m_DeliveryLock.Unlock();
      return 0;
    }
    TakeWork(&work);
    m_bDelivering = !work.empty();
    Unlock();
    if (work.empty()) {
      m_DeliveryLock.Unlock();
      m_evWork.Wait();
      continue;
    }
    Deliver(work);
    Lock();
    m_bDelivering = false;
    Unlock();
    m_DeliveryLock.Unlock();
  }
}

size_t COutputQueue::SendableCount() {
  // Send-now markers with nothing left before them have done their work.
  while (!m_queue.empty() && m_queue.front().kind == Kind::SendNow) m_queue.pop_front();
  if (m_queue.empty()) return 0;
  if (m_queue.front().kind != Kind::Sample) return 1;
  size_t samples = 0;
  for (const Packet& packet : m_queue) {
    // A stream event or a send-now marker ends the batch early.
    if (packet.kind != Kind::Sample) return samples;
    if (++samples == static_cast<size_t>(m_lBatchSize)) return samples;
  }
  return m_bBatchExact ? 0 : samples;
}

void COutputQueue::TakeWork(std::deque<Packet>* work) {
  size_t count = SendableCount();
  for (size_t i = 0; i < count; ++i) {
    work->push_back(m_queue.front());
    m_queue.pop_front();
  }
}

void COutputQueue::Deliver(std::deque<Packet>& work) {
  const Packet& first = work.front();
  if (first.kind == Kind::NewSegment) {
    m_pPin->NewSegment(first.start, first.stop, first.rate);
  } else if (first.kind == Kind::EndOfStream) {
    m_pPin->EndOfStream();
  } else {
    m_batch.clear();
    for (const Packet& packet : work) m_batch.push_back(packet.sample);
    LONG processed = 0;
    HRESULT hr = m_pInputPin->ReceiveMultiple(m_batch.data(), static_cast<LONG>(m_batch.size()),
                                              &processed);
    // The downstream pin took its own references on what it keeps.
    for (IMediaSample* sample : m_batch) sample->Release();
    if (hr != S_OK) {
      CAutoLock lock(this);
      if (m_hr == S_OK) m_hr = hr;
    }
  }
  work.clear();
}

HRESULT COutputQueue::Push(const Packet& packet) {
  bool wake = false;
  {
    CAutoLock lock(this);
    // Checked and queued under one lock, so nothing slips in behind a BeginFlush.
    if (packet.kind == Kind::Sample || packet.kind == Kind::EndOfStream) {
      if (m_bFlushing) return S_FALSE;
    }
    if (packet.kind == Kind::Sample && m_hr != S_OK) return m_hr;
    m_queue.push_back(packet);
    wake = m_bThread && SendableCount() != 0;
  }
  if (wake) {
    m_evWork.Set();
  } else if (!m_bThread) {
    DeliverOnCallerThread();
  }
  return S_OK;
}

void COutputQueue::DeliverOnCallerThread() {
  CAutoLock delivery(&m_DeliveryLock);
  std::deque<Packet> work;
  for (;;) {
    {
      CAutoLock lock(this);
      TakeWork(&work);
      m_bDelivering = !work.empty();
    }
    if (work.empty()) return;
    Deliver(work);
    CAutoLock lock(this);
    m_bDelivering = false;
  }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  HRESULT hr = Push(Packet{Kind::Sample, sample, 0, 0, 0.0});
  if (hr != S_OK) sample->Release();
  return hr;
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) {
  if (samples == nullptr) return E_POINTER;
  LONG queued = 0;
  HRESULT result = S_OK;
  for (LONG i = 0; i < n; ++i) {
    HRESULT hr = Receive(samples[i]);
    if (hr == S_OK) {
      ++queued;
    } else if (result == S_OK) {
      result = hr;
    }
  }
  if (processed != nullptr) *processed = queued;
  return result;
}

void COutputQueue::EOS() { Push(Packet{Kind::EndOfStream, nullptr, 0, 0, 0.0}); }

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  Push(Packet{Kind::NewSegment, nullptr, start, stop, rate});
}

void COutputQueue::SendAnyway() {
  {
    CAutoLock lock(this);
    if (m_queue.empty() || m_queue.back().kind != Kind::Sample) return;
  }
  Push(Packet{Kind::SendNow, nullptr, 0, 0, 0.0});
}

void COutputQueue::BeginFlush() {
  std::deque<Packet> dropped;
  {
    CAutoLock lock(this);
    m_bFlushing = true;
    dropped.swap(m_queue);
  }
  for (Packet& packet : dropped) {
    if (packet.kind == Kind::Sample) packet.sample->Release();
  }
  // At once, not behind the queue: it is what releases a downstream pin blocked in a
  // delivery.
  m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  CAutoLock delivery(&m_DeliveryLock);
  m_pPin->EndFlush();
  CAutoLock lock(this);
  m_bFlushing = false;
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  CAutoLock lock(this);
  if (m_bDelivering) return FALSE;
  for (const Packet& packet : m_queue) {
    if (packet.kind != Kind::SendNow) return FALSE;
  }
  return TRUE;
}
