// The framework's output queue.
#include "platform/dshow/output_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// How long a thread that would wait for the other side first watches for it, at most: longer
// than the other side takes to fill a region or deliver a batch, so that a stream running at
// full speed hands its samples over without either thread going to sleep. Each side adapts
// its own spin: one that ends in sleep anyway (a peer that waits for a renderer's pace, or
// that has no processor to run on) halves the next, one that sees the change doubles it.
constexpr auto kLongestSpin = std::chrono::microseconds(50);
constexpr auto kShortestSpin = std::chrono::microseconds(1);
constexpr int kRoundsPerClockLook = 64;

// How long a delivery may have been in progress before the queue's end leaves it to the
// thread instead of waiting for it. A peer that takes its samples at once ends a delivery in
// microseconds, and is waited for, so that ending such a queue stays as deterministic as it
// was; a renderer that plays each sample at its time holds a batch for as long as it plays.
constexpr auto kDetachAfter = std::chrono::milliseconds(3);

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

void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// What the queue's thread uses from the moment it takes work until that work has gone
// downstream: the downstream pins, the batch and the lock that a delivery holds. The queue
// and its thread share it, so that the queue can end while the downstream pin holds up a
// delivery (a renderer that plays each sample at its time keeps a batch for as long as it
// plays): the thread completes that delivery on its own and then touches only the core.
//
// A queue that ends so is detached: its core joins a list of the module's detached cores
// until its thread has ended. A later queue to the same downstream pin, the next run of the
// same output pin, waits for a detached delivery to that pin to end before its own first
// delivery and its first EndFlush, so that the peer never sees two deliveries at once.
class COutputQueue::Core {
 public:
  Core() = default;
  ~Core() { ReleasePins(); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Takes a counted reference on `inputPin` and on its IMemInputPin.
  HRESULT Attach(IPin* inputPin) {
    pin = inputPin;
    pin->AddRef();
    pinsHeld = true;
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
      input = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Once: by a detached thread as soon as its delivery is done, else by the destructor. The
  // pointers stay, for DeliveringTo to compare while the core is listed.
  void ReleasePins() {
    if (!pinsHeld) return;
    pinsHeld = false;
    if (input != nullptr) input->Release();
    if (pin != nullptr) pin->Release();
  }

  // The thread, under the queue's lock, once it has taken work: from now on the queue may
  // end without waiting for it.
  void BeginDelivery() {
    began.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                std::memory_order_relaxed);
    state.store(kDelivering, std::memory_order_release);
  }
  // For the queue's end, once the thread can begin no more deliveries: INFINITE when none is
  // in progress, else how many milliseconds are left before it is held up long enough to be
  // left to the thread.
  DWORD WaitBeforeDetaching() const;
  // The thread, once the work is done: true when the queue ended meanwhile, which leaves the
  // core to the thread alone.
  bool EndDelivery();
  // The queue's destructor, once the thread can begin no more deliveries: detaches the core
  // when a delivery is in progress, handing over the thread's handle, and answers whether it
  // did.
  bool Detach(HANDLE thread);
  bool Detached() const {
    return (state.load(std::memory_order_acquire) & kDetached) != 0;
  }

  // With deliveryLock held, before the queue's first delivery or end of flush: waits while a
  // detached core still delivers to the same pin. False when this core is detached meanwhile.
  bool AwaitTurn();
  // Delivers taken work, samples one batch per call; deliveryLock held. Answers the first
  // failure of the downstream pin for samples, else its last answer. Once a flush has begun or
  // the core is detached, the batches after the one in progress are dropped, as the queue
  // would have dropped them had they not been taken yet.
  HRESULT Deliver(RingQueue<Packet>& work);
  // Releases the samples of taken work that will not be delivered.
  static void Drop(RingQueue<Packet>& work);

  // Prunes the cores whose threads have ended; answers whether any remain.
  static bool DetachedThreadsRemain();

  IPin* pin = nullptr;
  IMemInputPin* input = nullptr;
  // Held from taking work until it has been delivered, so that EndFlush can wait for it.
  CCritSec deliveryLock;
  // The samples of the batch being delivered; kept so a delivery allocates nothing.
  std::vector<IMediaSample*> batch;
  size_t batchSize = 1;
  // Set by BeginFlush before the flush goes downstream, cleared by EndFlush.
  std::atomic<bool> flushing{false};

 private:
  // The module's detached cores. Never destroyed: a detached thread may still be running
  // while the process exits.
  struct DetachedList {
    std::mutex lock;
    std::condition_variable changed;
    Core* head = nullptr;
    // Detached cores whose delivery is still in progress; lets AwaitTurn skip the lock.
    std::atomic<LONG> delivering{0};
  };
  static DetachedList& Detachments();
  // Under the list's lock: whether another detached core still delivers to `to`.
  static bool DeliveringTo(const DetachedList& list, const IPin* to);
  // Under the list's lock: unlinks the cores whose threads have ended, into `ended`.
  static void UnlinkEnded(DetachedList& list, Core** ended);
  static void ReleaseEnded(Core* ended);

  static constexpr unsigned kDelivering = 1;
  static constexpr unsigned kDetached = 2;

  std::atomic<LONG> refs{1};
  std::atomic<unsigned> state{0};
  // When the delivery in progress began, in steady-clock ticks.
  std::atomic<std::chrono::steady_clock::rep> began{0};
  bool pinsHeld = false;
  // Under deliveryLock: no earlier delivery to the pin can be in progress any more.
  bool turnTaken = false;
  // A detached core's thread, closed when the core leaves the list; and the list's link.
  HANDLE thread = nullptr;
  Core* next = nullptr;
};

COutputQueue::Core::DetachedList& COutputQueue::Core::Detachments() {
  alignas(DetachedList) static unsigned char storage[sizeof(DetachedList)];
  static DetachedList* const list = new (storage) DetachedList;
  return *list;
}

DWORD COutputQueue::Core::WaitBeforeDetaching() const {
  if ((state.load(std::memory_order_acquire) & kDelivering) == 0) return INFINITE;
  const std::chrono::steady_clock::time_point since{
      std::chrono::steady_clock::duration{began.load(std::memory_order_relaxed)}};
  const auto left = since + kDetachAfter - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool COutputQueue::Core::Detach(HANDLE handle) {
  DetachedList& list = Detachments();
  std::lock_guard<std::mutex> lock(list.lock);
  unsigned seen = state.load(std::memory_order_acquire);
  do {
    if ((seen & kDelivering) == 0) return false;
  } while (!state.compare_exchange_weak(seen, seen | kDetached, std::memory_order_acq_rel));
  // Cores whose threads ended since the last look go now, so that the list stays short in a
  // process that never asks whether the module may unload. Their pins are released already.
  Core* ended = nullptr;
  UnlinkEnded(list, &ended);
  ReleaseEnded(ended);
  // The list's reference; the thread's handle stays open until the list sees it ended.
  AddRef();
  thread = handle;
  next = list.head;
  list.head = this;
  list.delivering.fetch_add(1, std::memory_order_relaxed);
  // The thread may be waiting for its turn, which it no longer takes.
  list.changed.notify_all();
  return true;
}

bool COutputQueue::Core::EndDelivery() {
  const unsigned was = state.fetch_and(~kDelivering, std::memory_order_acq_rel);
  if ((was & kDetached) == 0) return false;
  DetachedList& list = Detachments();
  {
    std::lock_guard<std::mutex> lock(list.lock);
    list.delivering.fetch_sub(1, std::memory_order_relaxed);
  }
  list.changed.notify_all();
  return true;
}

bool COutputQueue::Core::DeliveringTo(const DetachedList& list, const IPin* to) {
  for (const Core* core = list.head; core != nullptr; core = core->next) {
    // A core delivering still holds its pin, so an equal pointer is the same pin.
    if ((core->state.load(std::memory_order_acquire) & kDelivering) != 0 && core->pin == to) {
      return true;
    }
  }
  return false;
}

bool COutputQueue::Core::AwaitTurn() {
  if (turnTaken) return true;
  DetachedList& list = Detachments();
  if (list.delivering.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(list.lock);
    list.changed.wait(lock, [&] { return Detached() || !DeliveringTo(list, pin); });
    if (Detached()) return false;
  }
  turnTaken = true;
  return true;
}

void COutputQueue::Core::UnlinkEnded(DetachedList& list, Core** ended) {
  for (Core** link = &list.head; *link != nullptr;) {
    Core* core = *link;
    // The handle is signalled once the thread has left the module's code for good.
    if (WaitForSingleObject(core->thread, 0) == WAIT_OBJECT_0) {
      *link = core->next;
      core->next = *ended;
      *ended = core;
    } else {
      link = &core->next;
    }
  }
}

bool COutputQueue::Core::DetachedThreadsRemain() {
  DetachedList& list = Detachments();
  Core* ended = nullptr;
  bool remain = false;
  {
    std::lock_guard<std::mutex> lock(list.lock);
    UnlinkEnded(list, &ended);
    remain = list.head != nullptr;
  }
  ReleaseEnded(ended);
  return remain;
}

void COutputQueue::Core::ReleaseEnded(Core* ended) {
  while (ended != nullptr) {
    Core* core = ended;
    ended = core->next;
    CloseHandle(core->thread);
    core->Release();
  }
}

HRESULT COutputQueue::Core::Deliver(RingQueue<Packet>& work) {
  HRESULT hr = S_OK;
  const Packet& first = work.front();
  if (first.kind == Kind::NewSegment) {
    pin->NewSegment(first.start, first.stop, first.rate);
  } else if (first.kind == Kind::EndOfStream) {
    pin->EndOfStream();
  } else {
    // Every sample's line comes from the sender's core, and this thread writes to it when it
    // releases the sample: asked for at once and for writing, the lines arrive together, and
    // each once rather than read first and taken for writing after.
    for (const Packet& packet : work) __builtin_prefetch(packet.sample, 1);
    for (size_t from = 0; from < work.size(); from += batchSize) {
      if (from != 0 && (Detached() || flushing.load(std::memory_order_acquire))) {
        for (size_t i = from; i < work.size(); ++i) work[i].sample->Release();
        break;
      }
      const size_t to = std::min(work.size(), from + batchSize);
      batch.clear();
      for (size_t i = from; i < to; ++i) batch.push_back(work[i].sample);
      LONG processed = 0;
      const HRESULT answer =
          input->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &processed);
      if (hr == S_OK) hr = answer;
      // The downstream pin took its own references on what it keeps.
      for (IMediaSample* sample : batch) sample->Release();
    }
  }
  work.clear();
  return hr;
}

void COutputQueue::Core::Drop(RingQueue<Packet>& work) {
  for (Packet& packet : work) {
    if (packet.kind == Kind::Sample) packet.sample->Release();
  }
  work.clear();
}

bool COutputQueue::ThreadsStillEnding() { return Core::DetachedThreadsRemain(); }

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* result, BOOL bAuto, BOOL bQueue,
                           LONG batchSize, BOOL bBatchExact, LONG listSize,
                           DWORD priority, bool /*flushingOpt*/)
    : m_lQueuedSamples(0),
      m_bFlushing(false),
      m_bTerminate(false),
      m_bThreadWaiting(false),
      m_bSenderWaiting(false),
      m_newestStop(0),
      m_deliveringStart(0),
      m_hr(S_OK),
      m_lMostQueued(0),
      m_bDeliveringTimed(false),
      m_bDelivering(false),
      m_core(new (std::nothrow) Core),
      m_lBatchSize(batchSize < 1 ? 1 : batchSize),
      m_bBatchExact(bBatchExact),
      m_bThread(false),
      m_hThread(nullptr),
      m_evWork(FALSE),
      m_evRoom(FALSE),
      m_hWake(nullptr),
      m_lListSize(listSize < 1 ? 1 : listSize),
      m_timeLimit(0),
      m_changes(0),
      m_threadSpin(kLongestSpin),
      m_threadWokenAt(0),
      m_senderSpin(kLongestSpin),
      m_senderWokenAt(0),
      m_flushing(false),
      m_peerPaces(true) {
  HRESULT hr = S_OK;
  if (m_core == nullptr) {
    hr = E_OUTOFMEMORY;
  } else if (inputPin == nullptr) {
    hr = E_POINTER;
  } else {
    hr = m_core->Attach(inputPin);
  }
  if (SUCCEEDED(hr)) {
    try {
      m_core->batchSize = static_cast<size_t>(m_lBatchSize);
      m_core->batch.reserve(static_cast<size_t>(m_lBatchSize));
      m_stage.reserve(static_cast<size_t>(m_lBatchSize));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  if (SUCCEEDED(hr)) {
    m_bThread = bAuto ? m_core->input->ReceiveCanBlock() == S_OK : bQueue != FALSE;
    if (m_bThread) {
      if (static_cast<HANDLE>(m_evWork) == nullptr || static_cast<HANDLE>(m_evRoom) == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        // The thread's own reference, which it gives back as it ends.
        m_core->AddRef();
        m_hThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
        if (m_hThread == nullptr) {
          m_core->Release();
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
    DWORD wait = m_core->WaitBeforeDetaching();
    if (wait != INFINITE && PeerStopped(m_core->pin)) wait = INFINITE;
    const bool ended = WaitForSingleObject(m_hThread, wait) == WAIT_OBJECT_0;
    if (ended || !m_core->Detach(m_hThread)) {
      WaitForSingleObject(m_hThread, INFINITE);
      CloseHandle(m_hThread);
    }
  }
  for (Packet& packet : m_queue) {
    if (packet.kind == Kind::Sample) packet.sample->Release();
  }
  for (IMediaSample* sample : m_stage) sample->Release();
  if (m_core != nullptr) m_core->Release();
}

DWORD WINAPI COutputQueue::ThreadEntry(LPVOID queue) {
  return static_cast<COutputQueue*>(queue)->ThreadProc();
}

DWORD COutputQueue::ThreadProc() {
  // This object lives at least until the thread takes work; the core, whose reference the
  // thread holds, as long as the thread needs it.
  Core* const core = m_core;
  RingQueue<Packet> work;
  // Whether the thread still holds both locks from its last delivery, with more to take.
  bool held = false;
  for (;;) {
    if (!held) {
      core->deliveryLock.Lock();
      Lock();
    }
    held = false;
    if (m_bTerminate) {
      Unlock();
      core->deliveryLock.Unlock();
      break;
    }
    TakeWork(&work);
    m_bDelivering = !work.empty();
    if (work.empty()) {
      const unsigned seen = m_changes.load(std::memory_order_relaxed);
      Unlock();
      core->deliveryLock.Unlock();
      const auto began = std::chrono::steady_clock::now();
      if (SpinUntilChanged(seen, &m_threadSpin)) continue;
      Lock();
      // Push sets the event only while this flag says the thread waits for it.
      const bool sleep = m_changes.load(std::memory_order_relaxed) == seen;
      m_bThreadWaiting = sleep;
      Unlock();
      if (sleep) {
        m_evWork.Wait();
        AdaptAfterSleep(began, m_threadWokenAt, &m_threadSpin);
      }
      continue;
    }
    const bool sampleWork = work.front().kind == Kind::Sample;
    // Taking samples made room in the list.
    WakeSender();
    // From here until EndDelivery this object may be destroyed: only the core and `work`
    // are used.
    core->BeginDelivery();
    Unlock();
    HRESULT hr = S_OK;
    bool delivered = false;
    bool paced = false;
    if (core->AwaitTurn()) {
      const auto began = std::chrono::steady_clock::now();
      hr = core->Deliver(work);
      paced = std::chrono::steady_clock::now() - began > kPacedDelivery;
      delivered = true;
    } else {
      Core::Drop(work);
    }
    if (core->EndDelivery()) {
      // The queue has ended and left the rest to this thread.
      core->deliveryLock.Unlock();
      core->ReleasePins();
      break;
    }
    Lock();
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    m_bDelivering = false;
    // What was delivered no longer counts against the time limit, and a refused delivery
    // must reach a Receive that waits.
    m_bDeliveringTimed = false;
    // A stream event says nothing of the peer's pace; nor does a wait for an earlier queue.
    if (delivered && sampleWork && paced != m_peerPaces.load(std::memory_order_relaxed)) {
      m_peerPaces.store(paced, std::memory_order_relaxed);
    }
    Changed();
    WakeSender();
    // Work already waiting is taken under this same hold of both locks, so that a sender at
    // full speed meets the thread once per take rather than twice. A flush leaves none (it
    // empties the queue and refuses what comes), so EndFlush, which waits for the delivery
    // lock, is not kept from it.
    if (SendableCount() != 0) {
      held = true;
      continue;
    }
    Unlock();
    core->deliveryLock.Unlock();
  }
  core->Release();
  return 0;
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
  // A part batch of an exact queue waits for the rest, unless the queue has no room for it:
  // the sender would wait for a delivery that only this batch can make (frames so long that
  // fewer than a batch span the time limit, or a list shorter than a batch).
  if (m_bBatchExact && (!m_bThread || HasRoom())) return 0;
  return samples;
}

void COutputQueue::TakeWork(RingQueue<Packet>* work) {
  // A stream event goes alone; samples go in batches, several when each before was whole, so
  // that the batches delivered are the ones taken one at a time would have been.
  size_t taken = 0;
  const LONG most = m_peerPaces.load(std::memory_order_relaxed) ? 1 : kMostBatchesPerTake;
  if (work->empty() && TakesEverything(most)) {
    // The whole list goes, and nothing but samples: the rings change places, so the lock is
    // held for a look at the front, not for a copy of every packet the sender just wrote.
    REFERENCE_TIME start = 0;
    if (OldestPendingStart(&start)) {
      m_bDeliveringTimed = true;
      m_deliveringStart = start;
    }
    m_queue.swap(*work);
    m_lQueuedSamples = 0;
    Changed();
    return;
  }
  for (LONG batches = 0; batches < most; ++batches) {
    if (taken != 0 && !m_queue.empty() && m_queue.front().kind != Kind::Sample) break;
    const size_t count = SendableCount();
    if (count == 0) break;
    const bool samples = m_queue.front().kind == Kind::Sample;
    for (size_t i = 0; i < count; ++i) {
      const Packet& packet = m_queue.front();
      if (packet.kind == Kind::Sample) {
        --m_lQueuedSamples;
        if (packet.timed && !m_bDeliveringTimed) {
          m_bDeliveringTimed = true;
          m_deliveringStart = packet.start;
        }
      }
      work->push_back(packet);
      m_queue.pop_front();
    }
    taken += count;
    if (!samples || count != static_cast<size_t>(m_lBatchSize)) break;
  }
  if (taken != 0) Changed();
}

bool COutputQueue::TakesEverything(LONG most) const {
  // Only samples queued (they alone are counted), in whole batches, or a last part batch that
  // may go on its own, and no more of them than one take holds.
  const size_t queued = m_queue.size();
  if (queued == 0 || queued != static_cast<size_t>(m_lQueuedSamples)) return false;
  const size_t batch = static_cast<size_t>(m_lBatchSize);
  if (queued > batch * static_cast<size_t>(most)) return false;
  return !m_bBatchExact || queued % batch == 0;
}

bool COutputQueue::SpinUntilChanged(unsigned seen, std::chrono::nanoseconds* spin) const {
  const auto end = std::chrono::steady_clock::now() + *spin;
  for (;;) {
    for (int round = 0; round < kRoundsPerClockLook; ++round) {
      if (m_changes.load(std::memory_order_relaxed) != seen) {
        *spin = std::min<std::chrono::nanoseconds>(*spin * 2, kLongestSpin);
        return true;
      }
      PauseBriefly();
    }
    if (std::chrono::steady_clock::now() >= end) {
      *spin = std::max<std::chrono::nanoseconds>(*spin / 2, kShortestSpin);
      return false;
    }
  }
}

void COutputQueue::AdaptAfterSleep(std::chrono::steady_clock::time_point began,
                                   const std::atomic<std::chrono::steady_clock::rep>& wokenAt,
                                   std::chrono::nanoseconds* spin) {
  // A wake that came soon after the watch began would have been caught by a longer watch,
  // which costs far less than a sleep and a wake. A wake older than the watch is an earlier
  // one's: this sleep ended for another reason.
  const auto woken = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(wokenAt.load(std::memory_order_relaxed)));
  if (woken >= began && woken - began < kLongestSpin) {
    *spin = std::min<std::chrono::nanoseconds>(*spin * 2, kLongestSpin);
  }
}

bool COutputQueue::OldestPendingStart(REFERENCE_TIME* start) const {
  if (m_bDeliveringTimed) {
    *start = m_deliveringStart;
    return true;
  }
  for (const Packet& packet : m_queue) {
    if (packet.kind == Kind::Sample && packet.timed) {
      *start = packet.start;
      return true;
    }
  }
  return false;
}

bool COutputQueue::HasRoom() const {
  if (m_lQueuedSamples >= m_lListSize) return false;
  REFERENCE_TIME oldest = 0;
  if (m_timeLimit > 0 && OldestPendingStart(&oldest)) return m_newestStop - oldest < m_timeLimit;
  return true;
}

void COutputQueue::WakeThread() {
  if (!m_bThreadWaiting) return;
  m_bThreadWaiting = false;
  m_threadWokenAt.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
  m_evWork.Set();
}

void COutputQueue::WakeSender() {
  if (!m_bSenderWaiting) return;
  m_bSenderWaiting = false;
  m_senderWokenAt.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
  m_evRoom.Set();
}

HRESULT COutputQueue::Push(const Packet& packet) {
  HRESULT hr = S_OK;
  {
    CAutoLock lock(this);
    hr = PushLocked(packet);
    if (hr == S_OK) Queued();
  }
  if (hr == S_OK && !m_bThread) DeliverOnCallerThread();
  return hr;
}

HRESULT COutputQueue::PushLocked(const Packet& packet) {
  const bool sample = packet.kind == Kind::Sample;
  // Checked and queued under one lock, so nothing slips in behind a BeginFlush.
  if (packet.kind != Kind::SendNow && m_bFlushing) return S_FALSE;
  if (sample && m_hr != S_OK) return m_hr;
  if (sample && m_bThread) {
    const HANDLE wake = m_hWake;
    while (!HasRoom() && !m_bTerminate) {
      // What this caller added before must be on its way before it waits for room.
      Queued();
      const unsigned seen = m_changes.load(std::memory_order_relaxed);
      Unlock();
      // A caller with a request to answer goes on at once; its sample is not lost.
      const bool woken = wake != nullptr && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
      const auto began = std::chrono::steady_clock::now();
      const bool changed = woken || SpinUntilChanged(seen, &m_senderSpin);
      Lock();
      if (m_bFlushing) return S_FALSE;
      if (woken) break;
      if (!changed && m_changes.load(std::memory_order_relaxed) == seen) {
        m_bSenderWaiting = true;
        Unlock();
        const HANDLE handles[2] = {m_evRoom, wake};
        WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, INFINITE);
        AdaptAfterSleep(began, m_senderWokenAt, &m_senderSpin);
        Lock();
        m_bSenderWaiting = false;
      }
      if (m_bFlushing) return S_FALSE;
      if (m_hr != S_OK) return m_hr;
    }
  }
  m_queue.push_back(packet);
  if (sample) {
    if (++m_lQueuedSamples > m_lMostQueued) m_lMostQueued = m_lQueuedSamples;
    if (packet.timed) m_newestStop = packet.stop;
  }
  return S_OK;
}

void COutputQueue::Queued() {
  Changed();
  if (m_bThread && m_bThreadWaiting && SendableCount() != 0) WakeThread();
}

void COutputQueue::DeliverOnCallerThread() {
  CAutoLock delivery(&m_core->deliveryLock);
  RingQueue<Packet> work;
  for (;;) {
    {
      CAutoLock lock(this);
      TakeWork(&work);
      m_bDelivering = !work.empty();
    }
    if (work.empty()) return;
    // Never detached: the delivery runs on this thread.
    m_core->AwaitTurn();
    const HRESULT hr = m_core->Deliver(work);
    CAutoLock lock(this);
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    m_bDelivering = false;
  }
}

COutputQueue::Packet COutputQueue::SamplePacket(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Only a sample with both times spans media time.
  const bool timed = sample->GetTime(&start, &stop) == S_OK;
  Packet packet;
  packet.sample = sample;
  packet.start = start;
  packet.stop = stop;
  packet.kind = Kind::Sample;
  packet.timed = timed;
  return packet;
}

COutputQueue::Packet COutputQueue::EventPacket(Kind kind, REFERENCE_TIME start,
                                               REFERENCE_TIME stop, double rate) {
  Packet packet;
  packet.rate = rate;
  packet.start = start;
  packet.stop = stop;
  packet.kind = kind;
  packet.timed = false;
  return packet;
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (!m_bBatchExact) {
    HRESULT hr = Push(SamplePacket(sample));
    if (hr != S_OK) sample->Release();
    return hr;
  }
  // Exact batches go only once whole, so the samples of one are gathered without the
  // queue's lock and join the queue together.
  CAutoLock stage(&m_StageLock);
  if (m_flushing.load(std::memory_order_acquire)) {
    sample->Release();
    return S_FALSE;
  }
  m_stage.push_back(sample);
  if (m_stage.size() < static_cast<size_t>(m_lBatchSize)) return S_OK;
  return MoveStage();
}

HRESULT COutputQueue::MoveStage() {
  if (m_stage.empty()) return S_OK;
  const LONG count = static_cast<LONG>(m_stage.size());
  const HRESULT hr = QueueSamples(m_stage.data(), count, nullptr);
  m_stage.clear();
  return hr;
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) {
  if (samples == nullptr) return E_POINTER;
  if (m_bBatchExact) {
    // Behind what is gathered already, to keep the order.
    CAutoLock stage(&m_StageLock);
    MoveStage();
    return QueueSamples(samples, n, processed);
  }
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
  Packet packets[kChunk];
  for (LONG from = 0; from < n && result == S_OK; from += kChunk) {
    const LONG count = std::min(kChunk, n - from);
    for (LONG i = 0; i < count; ++i) {
      if (samples[from + i] != nullptr) packets[i] = SamplePacket(samples[from + i]);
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
  CAutoLock stage(&m_StageLock);
  MoveStage();
  Push(EventPacket(Kind::EndOfStream));
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock stage(&m_StageLock);
  MoveStage();
  Push(EventPacket(Kind::NewSegment, start, stop, rate));
}

void COutputQueue::SendAnyway() {
  CAutoLock stage(&m_StageLock);
  MoveStage();
  {
    CAutoLock lock(this);
    if (m_queue.empty() || m_queue.back().kind != Kind::Sample) return;
  }
  Push(EventPacket(Kind::SendNow));
}

void COutputQueue::BeginFlush() {
  RingQueue<Packet> dropped;
  {
    CAutoLock lock(this);
    m_bFlushing = true;
    m_flushing.store(true, std::memory_order_release);
    dropped.swap(m_queue);
    m_lQueuedSamples = 0;
    Changed();
    // A Receive waiting for room gives its sample back.
    WakeSender();
  }
  for (Packet& packet : dropped) {
    if (packet.kind == Kind::Sample) packet.sample->Release();
  }
  // Taken after the flag is up, so a sample gathered meanwhile is dropped here, and one
  // that comes later is refused.
  {
    CAutoLock stage(&m_StageLock);
    for (IMediaSample* sample : m_stage) sample->Release();
    m_stage.clear();
  }
  // At once, not behind the queue: it is what releases a downstream pin blocked in a
  // delivery. The rest of what the thread took goes no further.
  m_core->flushing.store(true, std::memory_order_release);
  m_core->pin->BeginFlush();
}

void COutputQueue::EndFlush() {
  CAutoLock delivery(&m_core->deliveryLock);
  // Not while an earlier queue's delivery to the pin is in progress either.
  m_core->AwaitTurn();
  m_core->flushing.store(false, std::memory_order_release);
  m_core->pin->EndFlush();
  CAutoLock lock(this);
  m_bFlushing = false;
  m_flushing.store(false, std::memory_order_release);
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  CAutoLock stage(&m_StageLock);
  if (!m_stage.empty()) return FALSE;
  CAutoLock lock(this);
  if (m_bDelivering) return FALSE;
  for (const Packet& packet : m_queue) {
    if (packet.kind != Kind::SendNow) return FALSE;
  }
  return TRUE;
}

void COutputQueue::SetTimeLimit(REFERENCE_TIME limit) {
  CAutoLock lock(this);
  m_timeLimit = limit > 0 ? limit : 0;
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
  return m_lQueuedSamples;
}

LONG COutputQueue::MostQueuedSamples() {
  CAutoLock lock(this);
  return m_lMostQueued;
}
