// The deliveries of an output queue's thread, and those a queue's end leaves to its thread.
#include "platform/dshow/detached_delivery.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// How long a delivery may have been in progress before the queue's end leaves it to the
// thread instead of waiting for it. A peer that takes its samples at once ends a delivery in
// microseconds, and is waited for, so that ending such a queue stays as deterministic as it
// was; a renderer that plays each sample at its time holds a batch for as long as it plays.
constexpr auto kDetachAfter = std::chrono::milliseconds(3);

// The detached deliveries in progress, linked through their own records, each only from its
// detachment to the end of its delivery. Never destroyed: a detached thread may still be
// running while the process exits.
struct InProgress {
  std::mutex lock;
  std::condition_variable changed;
  QueueDelivery* head = nullptr;
  // How many are linked; lets AwaitTurn skip the lock while there are none.
  std::atomic<LONG> count{0};
};

InProgress& DetachedInProgress() {
  alignas(InProgress) static unsigned char storage[sizeof(InProgress)];
  static InProgress* const list = new (storage) InProgress;
  return *list;
}

}  // namespace

std::atomic<LONG> QueueDelivery::threadsRunning_{0};

HRESULT QueueDelivery::Attach(IPin* inputPin, size_t batchSize) {
  pin_ = inputPin;
  pin_->AddRef();
  pinsHeld_ = true;
  if (FAILED(pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_)))) {
    input_ = nullptr;
    return E_NOINTERFACE;
  }
  batchSize_ = batchSize;
  try {
    batch_.reserve(batchSize);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void QueueDelivery::ReleasePins() {
  if (!pinsHeld_) return;
  pinsHeld_ = false;
  if (input_ != nullptr) input_->Release();
  if (pin_ != nullptr) pin_->Release();
}

void QueueDelivery::BeginDelivery() {
  began_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
               std::memory_order_relaxed);
  state_.store(kDelivering, std::memory_order_release);
}

DWORD QueueDelivery::WaitBeforeDetaching() const {
  if ((state_.load(std::memory_order_acquire) & kDelivering) == 0) return INFINITE;
  const std::chrono::steady_clock::time_point since{
      std::chrono::steady_clock::duration{began_.load(std::memory_order_relaxed)}};
  const auto left = since + kDetachAfter - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool QueueDelivery::Detach() {
  // The module this code lies in, for the thread to hold while it runs on alone; asked for
  // before the list's lock, since the loader has a lock of its own.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&DetachedInProgress), &module)) {
    module = nullptr;
  }
  InProgress& list = DetachedInProgress();
  std::unique_lock<std::mutex> lock(list.lock);
  unsigned seen = state_.load(std::memory_order_acquire);
  do {
    if ((seen & kDelivering) == 0) {
      lock.unlock();
      if (module != nullptr) FreeLibrary(module);
      return false;
    }
  } while (!state_.compare_exchange_weak(seen, seen | kDetached, std::memory_order_acq_rel));
  module_ = module;
  // Counted before the queue's end returns: from now on the thread outlives every object the
  // module's callers know of.
  threadsRunning_.fetch_add(1, std::memory_order_relaxed);
  next_ = list.head;
  list.head = this;
  list.count.fetch_add(1, std::memory_order_relaxed);
  // The thread may be waiting for its turn, which it no longer takes.
  list.changed.notify_all();
  return true;
}

bool QueueDelivery::EndDelivery() {
  const unsigned was = state_.fetch_and(~kDelivering, std::memory_order_acq_rel);
  if ((was & kDetached) == 0) return false;
  InProgress& list = DetachedInProgress();
  {
    // Detach linked it under this lock after setting the flag seen here.
    std::lock_guard<std::mutex> lock(list.lock);
    for (QueueDelivery** link = &list.head; *link != nullptr; link = &(*link)->next_) {
      if (*link == this) {
        *link = next_;
        break;
      }
    }
    next_ = nullptr;
    list.count.fetch_sub(1, std::memory_order_relaxed);
  }
  list.changed.notify_all();
  return true;
}

HMODULE QueueDelivery::DetachedThreadEnds() {
  const HMODULE module = module_;
  module_ = nullptr;
  threadsRunning_.fetch_sub(1, std::memory_order_release);
  return module;
}

bool QueueDelivery::AwaitTurn() {
  if (turnTaken_) return true;
  InProgress& list = DetachedInProgress();
  if (list.count.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(list.lock);
    const auto deliveringToPin = [&] {
      for (const QueueDelivery* other = list.head; other != nullptr; other = other->next_) {
        // A delivery in progress still holds its pin, so an equal pointer is the same pin.
        if (other != this && other->pin_ == pin_) return true;
      }
      return false;
    };
    list.changed.wait(lock, [&] { return Detached() || !deliveringToPin(); });
    if (Detached()) return false;
  }
  turnTaken_ = true;
  return true;
}

HRESULT QueueDelivery::Deliver(RingQueue<QueuePacket>& work) {
  HRESULT hr = S_OK;
  const QueuePacket& first = work.front();
  if (first.kind == PacketKind::NewSegment) {
    pin_->NewSegment(first.start, first.stop, first.rate);
  } else if (first.kind == PacketKind::EndOfStream) {
    pin_->EndOfStream();
  } else {
    // Every sample's line comes from the sender's core, and this thread writes to it when it
    // releases the sample: asked for at once and for writing, the lines arrive together, and
    // each once rather than read first and taken for writing after.
    for (const QueuePacket& packet : work) __builtin_prefetch(packet.sample, 1);
    for (size_t from = 0; from < work.size(); from += batchSize_) {
      if (from != 0 && (Detached() || flushing.load(std::memory_order_acquire))) {
        for (size_t i = from; i < work.size(); ++i) work[i].sample->Release();
        break;
      }
      const size_t to = std::min(work.size(), from + batchSize_);
      batch_.clear();
      for (size_t i = from; i < to; ++i) batch_.push_back(work[i].sample);
      LONG processed = 0;
      const HRESULT answer =
          input_->ReceiveMultiple(batch_.data(), static_cast<LONG>(batch_.size()), &processed);
      if (hr == S_OK) hr = answer;
      // The downstream pin took its own references on what it keeps.
      for (IMediaSample* sample : batch_) sample->Release();
    }
  }
  work.clear();
  return hr;
}

void QueueDelivery::Drop(RingQueue<QueuePacket>& work) {
  for (QueuePacket& packet : work) {
    if (packet.kind == PacketKind::Sample) packet.sample->Release();
  }
  work.clear();
}
