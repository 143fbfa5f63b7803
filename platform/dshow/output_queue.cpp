// The framework's output queue: what the sender calls, and the loop of the queue's thread.
#include "platform/dshow/output_queue.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {

// A delivery that takes longer than this says the peer keeps samples until their time: a
// peer that takes samples at once answers a batch in microseconds.
constexpr auto kPacedDelivery = std::chrono::milliseconds(1);

// Whether the filter of `pin` is stopped. A stopped peer refuses what it is given, so a
// delivery to it ends at once, however long it was held before: it is waited for, so that
// none of it can reach the peer once it runs again (a graph stops its renderers first, and
// may run them again as soon as the stop returns).
bool PeerStopped(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
  FILTER_STATE state = State_Running;
  const HRESULT hr = info.pFilter->GetState(0, &state);
  info.pFilter->Release();
  return SUCCEEDED(hr) && state == State_Stopped;
}

void ReleaseSamples(RingQueue<QueuePacket>& packets) {
  for (QueuePacket& packet : packets) {
    if (packet.kind == PacketKind::Sample) packet.sample->Release();
  }
}

}  // namespace

bool COutputQueue::ThreadsStillEnding() { return QueueDelivery::DetachedThreadsRunning(); }

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* result, BOOL bAuto, BOOL bQueue,
                           LONG batchSize, BOOL bBatchExact, LONG listSize,
                           DWORD priority, bool /*flushingOpt*/)
    : m_ring(batchSize, bBatchExact != FALSE, listSize),
      m_bFlushing(false),
      m_bTerminate(false),
      m_bThreadWaiting(false),
      m_bSenderWaiting(false),
      m_bDelivering(false),
      m_hr(S_OK),
      m_delivery(new (std::nothrow) QueueDelivery),
      m_bThread(false),
      m_lBatchSize(batchSize < 1 ? 1 : batchSize),
      m_hThread(nullptr),
      m_evWork(FALSE),
      m_evRoom(FALSE),
      m_hWake(nullptr),
      m_changes(0),
      m_peerPaces(true) {
  HRESULT hr = S_OK;
  if (m_delivery == nullptr) {
    hr = E_OUTOFMEMORY;
  } else if (inputPin == nullptr) {
    hr = E_POINTER;
  } else {
    hr = m_delivery->Attach(inputPin, static_cast<size_t>(m_lBatchSize));
  }
  if (SUCCEEDED(hr)) {
    m_bThread = bAuto ? m_delivery->Input()->ReceiveCanBlock() == S_OK : bQueue != FALSE;
    // Only a sender with a thread to deliver for it waits for room.
    m_ring.SetSenderWaits(m_bThread);
    if (m_bThread) {
      if (static_cast<HANDLE>(m_evWork) == nullptr || static_cast<HANDLE>(m_evRoom) == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        // The thread's own reference, which it gives back as it ends.
        m_delivery->AddRef();
        m_hThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
        if (m_hThread == nullptr) {
          m_delivery->Release();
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
    // Set under the lock under which the thread takes work: from here it begins no delivery.
    m_bTerminate = true;
    Changed();
    Unlock();
    m_evWork.Set();
    m_evRoom.Set();
    // A delivery to a running or paused peer that goes on past the grace is held up there:
    // it is left to the thread, which completes it on its own. Otherwise the thread is
    // waited for.
    DWORD wait = m_delivery->WaitBeforeDetaching();
    if (wait != INFINITE && PeerStopped(m_delivery->Pin())) wait = INFINITE;
    const bool ended = WaitForSingleObject(m_hThread, wait) == WAIT_OBJECT_0;
    if (!ended && !m_delivery->Detach()) WaitForSingleObject(m_hThread, INFINITE);
    // A detached thread runs on without its handle.
    CloseHandle(m_hThread);
  }
  ReleaseSamples(m_ring.Packets());
  if (m_delivery != nullptr) m_delivery->Release();
}

DWORD WINAPI COutputQueue::ThreadEntry(LPVOID queue) {
  // A thread left to complete a delivery alone ends here, giving back its reference on the
  // module as it goes, without returning into the module's code.
  if (const HMODULE module = static_cast<COutputQueue*>(queue)->ThreadProc()) {
    FreeLibraryAndExitThread(module, 0);
  }
  return 0;
}

HMODULE COutputQueue::ThreadProc() {
  // This object lives at least until the thread takes work; the delivery, whose reference the
  // thread holds, as long as the thread needs it.
  QueueDelivery* const delivery = m_delivery;
  RingQueue<QueuePacket> work;
  // Whether the thread still holds both locks from its last delivery, with more to take.
  bool held = false;
  for (;;) {
    if (!held) {
      delivery->deliveryLock.Lock();
      Lock();
    }
    held = false;
    if (m_bTerminate) {
      Unlock();
      delivery->deliveryLock.Unlock();
      break;
    }
    TakeWork(&work);
    m_bDelivering = !work.empty();
    if (work.empty()) {
      const unsigned seen = m_changes.load(std::memory_order_relaxed);
      Unlock();
      delivery->deliveryLock.Unlock();
      const auto began = std::chrono::steady_clock::now();
      if (m_threadWait.Watch(m_changes, seen)) continue;
      Lock();
      // Push sets the event only while this flag says the thread waits for it.
      const bool sleep = m_changes.load(std::memory_order_relaxed) == seen;
      m_bThreadWaiting = sleep;
      Unlock();
      if (sleep) {
        m_evWork.Wait();
        m_threadWait.AfterSleep(began);
      }
      continue;
    }
    const bool sampleWork = work.front().kind == PacketKind::Sample;
    // Taking samples made room in the ring.
    WakeSender();
    // From here until EndDelivery this object may be destroyed: only the delivery and `work`
    // are used.
    delivery->BeginDelivery();
    Unlock();
    HRESULT hr = S_OK;
    bool delivered = false;
    bool paced = false;
    if (delivery->AwaitTurn()) {
      const auto began = std::chrono::steady_clock::now();
      hr = delivery->Deliver(work);
      paced = std::chrono::steady_clock::now() - began > kPacedDelivery;
      delivered = true;
    } else {
      QueueDelivery::Drop(work);
    }
    if (delivery->EndDelivery()) {
      // The queue has ended and left the rest to this thread.
      delivery->deliveryLock.Unlock();
      delivery->ReleasePins();
      const HMODULE module = delivery->DetachedThreadEnds();
      delivery->Release();
      return module;
    }
    Lock();
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    m_bDelivering = false;
    // What was delivered no longer counts against the time limit, and a refused delivery
    // must reach a Receive that waits.
    m_ring.Delivered();
    // A stream event says nothing of the peer's pace; nor does a wait for an earlier queue.
    if (delivered && sampleWork && paced != m_peerPaces.load(std::memory_order_relaxed)) {
      m_peerPaces.store(paced, std::memory_order_relaxed);
    }
    Changed();
    WakeSender();
    // Work already waiting is taken under this same hold of both locks, so that a sender at
    // full speed meets the thread once per take rather than twice. A flush leaves none (it
    // empties the ring and refuses what comes), so EndFlush, which waits for the delivery
    // lock, is not kept from it.
    if (m_ring.Sendable() != 0) {
      held = true;
      continue;
    }
    Unlock();
    delivery->deliveryLock.Unlock();
  }
  delivery->Release();
  return nullptr;
}

void COutputQueue::TakeWork(RingQueue<QueuePacket>* work) {
  // From a peer that takes its samples at once, several batches at a time: a stream at full
  // speed then meets the sender once for several batches rather than twice for each.
  const LONG most = m_peerPaces.load(std::memory_order_relaxed) ? 1 : kMostBatchesPerTake;
  if (m_ring.Take(work, most)) Changed();
}

void COutputQueue::WakeThread() {
  if (!m_bThreadWaiting) return;
  m_bThreadWaiting = false;
  m_threadWait.Woken();
  m_evWork.Set();
}

void COutputQueue::WakeSender() {
  if (!m_bSenderWaiting) return;
  m_bSenderWaiting = false;
  m_senderWait.Woken();
  m_evRoom.Set();
}

HRESULT COutputQueue::Push(const QueuePacket& packet) {
  HRESULT hr = S_OK;
  {
    CAutoLock lock(this);
    hr = PushLocked(packet);
    if (hr == S_OK) Queued();
  }
  if (hr == S_OK && !m_bThread) DeliverOnCallerThread();
  return hr;
}

HRESULT COutputQueue::PushLocked(const QueuePacket& packet) {
  const bool sample = packet.kind == PacketKind::Sample;
  // Checked and queued under one lock, so nothing slips in behind a BeginFlush.
  if (packet.kind != PacketKind::SendNow && m_bFlushing) return S_FALSE;
  if (sample && m_hr != S_OK) return m_hr;
  if (sample && m_bThread) {
    const HANDLE wake = m_hWake;
    while (!m_ring.HasRoom() && !m_bTerminate) {
      // What this caller added before must be on its way before it waits for room.
      Queued();
      const unsigned seen = m_changes.load(std::memory_order_relaxed);
      Unlock();
      // A caller with a request to answer goes on at once; its sample is not lost.
      const bool woken = wake != nullptr && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
      const auto began = std::chrono::steady_clock::now();
      const bool changed = woken || m_senderWait.Watch(m_changes, seen);
      Lock();
      if (m_bFlushing) return S_FALSE;
      if (woken) break;
      if (!changed && m_changes.load(std::memory_order_relaxed) == seen) {
        m_bSenderWaiting = true;
        Unlock();
        const HANDLE handles[2] = {m_evRoom, wake};
        WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, INFINITE);
        m_senderWait.AfterSleep(began);
        Lock();
        m_bSenderWaiting = false;
      }
      if (m_bFlushing) return S_FALSE;
      if (m_hr != S_OK) return m_hr;
    }
  }
  m_ring.Add(packet);
  return S_OK;
}

void COutputQueue::Queued() {
  Changed();
  if (m_bThread && m_bThreadWaiting && m_ring.Sendable() != 0) WakeThread();
}

void COutputQueue::DeliverOnCallerThread() {
  CAutoLock delivery(&m_delivery->deliveryLock);
  RingQueue<QueuePacket> work;
  for (;;) {
    {
      CAutoLock lock(this);
      TakeWork(&work);
      m_bDelivering = !work.empty();
    }
    if (work.empty()) return;
    // Never detached: the delivery runs on this thread.
    m_delivery->AwaitTurn();
    const HRESULT hr = m_delivery->Deliver(work);
    CAutoLock lock(this);
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    m_bDelivering = false;
  }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  HRESULT hr = Push(QueuePacket::ForSample(sample));
  if (hr != S_OK) sample->Release();
  return hr;
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) {
  if (samples == nullptr) return E_POINTER;
  return QueueSamples(samples, n, processed);
}

HRESULT COutputQueue::QueueSamples(IMediaSample** samples, LONG n, LONG* processed) {
  LONG queued = 0;
  HRESULT result = S_OK;
  LONG refusedFrom = n;
  // The samples go in chunks: each chunk's packets are made before the lock is taken (every
  // one asks its sample for its times), then the chunk joins the queue under one hold of the
  // lock, so that the queue's thread, which needs the lock to take work, waits only for the
  // copies. A sender that hands over a batch at a time meets the thread once per batch.
  constexpr LONG kChunk = 64;
  QueuePacket packets[kChunk];
  for (LONG from = 0; from < n && result == S_OK; from += kChunk) {
    const LONG count = std::min(kChunk, n - from);
    for (LONG i = 0; i < count; ++i) {
      if (samples[from + i] != nullptr) packets[i] = QueuePacket::ForSample(samples[from + i]);
    }
    LONG chunkQueued = 0;
    {
      CAutoLock lock(this);
      for (LONG i = 0; i < count; ++i) {
        const HRESULT hr = samples[from + i] != nullptr ? PushLocked(packets[i]) : E_POINTER;
        if (hr != S_OK) {
          // What one refusal gives (a flush, a refused delivery) holds for the rest too.
          result = hr;
          refusedFrom = from + i;
          break;
        }
        ++chunkQueued;
      }
      if (chunkQueued != 0) Queued();
    }
    queued += chunkQueued;
  }
  // Released outside the lock: the last reference of a sample reaches its allocator.
  for (LONG i = refusedFrom; i < n; ++i) {
    if (samples[i] != nullptr) samples[i]->Release();
  }
  if (queued != 0 && !m_bThread) DeliverOnCallerThread();
  if (processed != nullptr) *processed = queued;
  return result;
}

void COutputQueue::EOS() {
  Push(QueuePacket::ForEvent(PacketKind::EndOfStream));
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  Push(QueuePacket::ForEvent(PacketKind::NewSegment, start, stop, rate));
}

void COutputQueue::SendAnyway() {
  {
    CAutoLock lock(this);
    if (!m_ring.EndsWithSample()) return;
  }
  Push(QueuePacket::ForEvent(PacketKind::SendNow));
}

void COutputQueue::BeginFlush() {
  RingQueue<QueuePacket> dropped;
  {
    CAutoLock lock(this);
    m_bFlushing = true;
    m_ring.TakeAll(&dropped);
    Changed();
    // A Receive waiting for room gives its sample back.
    WakeSender();
  }
  ReleaseSamples(dropped);
  // At once, not behind the queue: it is what releases a downstream pin blocked in a
  // delivery. The rest of what the thread took goes no further.
  m_delivery->flushing.store(true, std::memory_order_release);
  m_delivery->Pin()->BeginFlush();
}

void COutputQueue::EndFlush() {
  CAutoLock delivery(&m_delivery->deliveryLock);
  // Not while an earlier queue's delivery to the pin is in progress either.
  m_delivery->AwaitTurn();
  m_delivery->flushing.store(false, std::memory_order_release);
  m_delivery->Pin()->EndFlush();
  CAutoLock lock(this);
  m_bFlushing = false;
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  CAutoLock lock(this);
  if (m_bDelivering) return FALSE;
  return m_ring.HoldsNothingToSend() ? TRUE : FALSE;
}

void COutputQueue::SetTimeLimit(REFERENCE_TIME limit) {
  CAutoLock lock(this);
  m_ring.SetTimeLimit(limit);
  Changed();
  WakeSender();
}

void COutputQueue::SetWakeEvent(HANDLE event) {
  CAutoLock lock(this);
  m_hWake = event;
}

HRESULT COutputQueue::DeliveryResult() {
  CAutoLock lock(this);
  return m_hr;
}

LONG COutputQueue::QueuedSamples() {
  CAutoLock lock(this);
  return m_ring.QueuedSamples();
}

LONG COutputQueue::MostQueuedSamples() {
  CAutoLock lock(this);
  return m_ring.MostQueuedSamples();
}
