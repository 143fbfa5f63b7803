// QueueDelivery: what an output queue's thread uses from the moment it takes work until that
// work has gone downstream (the downstream pins, the batch, the lock a delivery holds), shared
// by the queue and its thread, so that the queue can end while the downstream pin holds up a
// delivery: a renderer that plays each sample at its time keeps a batch for as long as it
// plays. The queue then detaches the delivery: its thread completes it on its own, touching
// only this object, and ends; the thread's reference is the last, so the object goes with it.
//
// While a detached delivery is in progress, a later queue to the same downstream pin (the next
// run of the same output pin) waits for it before its own first delivery and its first end of
// flush, so that the peer never sees two deliveries at once. Until a detached delivery's
// thread has ended it runs the module's code: it holds a reference on the module from its
// detachment, which it gives back as it ends (FreeLibraryAndExitThread), never returning into
// the module's code, so the module cannot be unloaded under it.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/queue_packet.h"
#include "platform/dshow/ring_queue.h"

class QueueDelivery {
 public:
  QueueDelivery() = default;
  ~QueueDelivery() { ReleasePins(); }
  QueueDelivery(const QueueDelivery&) = delete;
  QueueDelivery& operator=(const QueueDelivery&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Takes a counted reference on `inputPin` and on its IMemInputPin (E_NOINTERFACE without
  // one); samples go to it `batchSize` at a time.
  HRESULT Attach(IPin* inputPin, size_t batchSize);
  // Once: by a detached thread as soon as its delivery is done, else by the destructor.
  void ReleasePins();

  // The thread, under the queue's lock, once it has taken work: from now on the queue may end
  // without waiting for it.
  void BeginDelivery();
  // For the queue's end, once the thread can begin no more deliveries: INFINITE when none is
  // in progress, else how many milliseconds are left before it is held up long enough to be
  // left to the thread.
  DWORD WaitBeforeDetaching() const;
  // The queue's end, once the thread can begin no more deliveries: detaches the delivery in
  // progress and answers true, or answers false when none is.
  bool Detach();
  // The thread, once the work is done: true when the queue ended meanwhile, which leaves this
  // object to the thread alone.
  bool EndDelivery();
  bool Detached() const { return (state_.load(std::memory_order_acquire) & kDetached) != 0; }
  // The thread of a detached delivery, once it needs nothing more of this object: answers the
  // module reference it is to give back as it ends (null when none could be taken; the
  // thread then returns as any other), and no longer counts as running.
  HMODULE DetachedThreadEnds();
  // Whether the thread of a detached delivery has not ended yet.
  static bool DetachedThreadsRunning() {
    return threadsRunning_.load(std::memory_order_acquire) != 0;
  }

  // With deliveryLock held, before the queue's first delivery or end of flush: waits while a
  // detached delivery to the same pin is in progress. False when this one is detached
  // meanwhile.
  bool AwaitTurn();
  // Delivers taken work, samples one batch per call; deliveryLock held. Answers the first
  // failure of the downstream pin for samples, else its last answer. Once a flush has begun or
  // the delivery is detached, the batches after the one in progress are dropped, as the queue
  // would have dropped them had they not been taken yet.
  HRESULT Deliver(RingQueue<QueuePacket>& work);
  // Releases the samples of taken work that will not be delivered.
  static void Drop(RingQueue<QueuePacket>& work);

  IPin* Pin() const { return pin_; }
  IMemInputPin* Input() const { return input_; }
  // Held from taking work until it has been delivered, so that EndFlush can wait for it.
  CCritSec deliveryLock;
  // Set by BeginFlush before the flush goes downstream, cleared by EndFlush.
  std::atomic<bool> flushing{false};

 private:
  // Whether a detached delivery to `to` other than this one is in progress.
  static bool DeliveringTo(const IPin* to);
  // Links this delivery among those in progress, or unlinks it.
  void Link();
  void Unlink();

  static constexpr unsigned kDelivering = 1;
  static constexpr unsigned kDetached = 2;
  // The threads of detached deliveries that have not ended yet.
  static std::atomic<LONG> threadsRunning_;

  IPin* pin_ = nullptr;
  IMemInputPin* input_ = nullptr;
  bool pinsHeld_ = false;
  // The samples of the batch being delivered; kept so that a delivery allocates nothing.
  std::vector<IMediaSample*> batch_;
  size_t batchSize_ = 1;
  std::atomic<LONG> refs_{1};
  std::atomic<unsigned> state_{0};
  // When the delivery in progress began, in steady-clock ticks.
  std::atomic<std::chrono::steady_clock::rep> began_{0};
  // Under deliveryLock: no earlier delivery to the pin can be in progress any more.
  bool turnTaken_ = false;
  // Among the detached deliveries in progress (they alone are linked): the next one.
  QueueDelivery* next_ = nullptr;
  // The module reference a detached thread holds until it ends.
  HMODULE module_ = nullptr;
};
