// COutputQueue: delivers an output pin's samples and stream events to the downstream input
// pin in order, in batches, from a thread of its own (or on the caller's thread). The sender
// hands packets over through a ring (handover_ring.h), each side waits for the other by
// watching before it sleeps (spin_wait.h), and the thread's deliveries, which may outlive the
// queue, are in detached_delivery.h.
#pragma once

#include <atomic>

#include "platform/dshow/detached_delivery.h"
#include "platform/dshow/event.h"
#include "platform/dshow/handover_ring.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/queue_packet.h"
#include "platform/dshow/ring_queue.h"
#include "platform/dshow/spin_wait.h"

// The queue itself is the lock that guards its state.
class alignas(64) COutputQueue : public CCritSec {
 public:
  // The most whole batches of samples the thread takes at once from a peer that takes them
  // at once: a stream at full speed then meets the sender once for several batches rather
  // than twice for each. They still go downstream one batch per call. From a peer that paces
  // its samples (see PeerPaces) the thread takes one batch at a time. What the thread holds
  // is not counted against `listSize`.
  static constexpr LONG kMostBatchesPerTake = 4;

  // `inputPin` must offer IMemInputPin (E_NOINTERFACE through `result` otherwise). With
  // bAuto the queue runs a thread only when the pin's ReceiveCanBlock answers S_OK;
  // otherwise bQueue decides. Samples go downstream through ReceiveMultiple, at most
  // `batchSize` at a time; with bBatchExact only full batches go, unless a stream event,
  // SendAnyway or a flush ends the batch, or the queue has no room for another sample. With
  // a thread, at most `listSize` samples wait in the queue (Receive waits for room);
  // `flushingOpt` changes nothing (samples that arrive during a flush are always dropped).
  COutputQueue(IPin* inputPin, HRESULT* result, BOOL bAuto = TRUE, BOOL bQueue = TRUE,
               LONG batchSize = 1, BOOL bBatchExact = FALSE, LONG listSize = 50,
               DWORD priority = THREAD_PRIORITY_NORMAL, bool flushingOpt = false);
  // Ends the thread and releases every sample still held; stream events not yet delivered
  // are dropped. A delivery in progress is waited for when the peer's filter is stopped or
  // the delivery began only moments ago; one that a running or paused peer holds up longer
  // (a renderer keeps a batch for as long as it plays it) is not: the thread completes it on
  // its own and then ends, touching nothing of this object. The next queue to the same pin
  // delivers only after it.
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Takes over the caller's reference. S_OK when queued; S_FALSE during a flush; after a
  // delivery that was not answered with S_OK, that answer, until the next EndFlush. The
  // sample is released whenever it is not queued. With a thread, waits while the queue has
  // no room: `listSize` samples wait already, or the samples not yet taken downstream (the
  // batch being delivered included) span the time limit; a flush or the end of the queue
  // ends the wait (S_FALSE), and so does the wake event, after which the sample is queued
  // over the limits.
  HRESULT Receive(IMediaSample* sample);
  // Receive for each sample under one hold of the lock (all references are taken over);
  // `processed` counts the ones queued; answers S_OK or the first other answer.
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed);
  // Stream events, delivered in order with the samples; each ends the batch before it.
  // Both are dropped during a flush: what follows a flush starts its own segment.
  void EOS();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Drops and releases every queued sample, forwards BeginFlush downstream at once, and
  // drops what arrives until EndFlush.
  void BeginFlush();
  // Waits for a delivery in progress to end, forwards EndFlush downstream, then accepts
  // samples again.
  void EndFlush();
  // Sends the samples held for a batch at once, even a partial batch.
  void SendAnyway();
  // Nothing queued or held and nothing being delivered.
  BOOL IsIdle();

  // Extensions of this framework, for a source that must not run far ahead of its peer.
  // Samples not yet taken downstream may span at most `limit` of media time (from the start
  // of the oldest to the stop of the newest); 0, the default, sets no limit. Samples
  // without times do not count.
  void SetTimeLimit(REFERENCE_TIME limit);
  // While `event` (a manual-reset event, such as a worker's pending request) is signalled,
  // Receive does not wait for room: the caller has something more urgent to do than wait
  // for the peer, and the sample it hands over must not be lost. Null: no such event.
  void SetWakeEvent(HANDLE event);
  // S_OK, or the answer of a delivery that was refused, which stands until the next EndFlush
  // (nothing more goes downstream meanwhile).
  HRESULT DeliveryResult();
  // Whether the last delivery with a thread took long enough to say that the peer keeps each
  // batch until its time, as a renderer does (true until the first delivery says otherwise).
  // A sender may then hand over its samples a batch at a time, as the thread takes them,
  // since nothing is gained by gathering more. Read without a lock.
  bool PeerPaces() const { return m_peerPaces.load(std::memory_order_relaxed); }
  // Samples waiting in the queue, and the most that ever waited at once.
  LONG QueuedSamples();
  LONG MostQueuedSamples();

  // Whether a thread of a destroyed queue, left to complete its last delivery, has not ended
  // yet. It holds a reference on the module until it has, so the module cannot be unloaded
  // under it; the module still answers that it cannot unload meanwhile.
  static bool ThreadsStillEnding();

 private:
  static DWORD WINAPI ThreadEntry(LPVOID queue);
  // The thread's loop. Null when the queue ended it; from a thread that the queue's end left
  // to complete its delivery, the module reference it holds.
  HMODULE ThreadProc();
  // Adds a packet and lets the thread (or, without one, this thread) deliver what may go.
  // A sample or end of stream is refused during a flush (S_FALSE), and a sample after a
  // refused delivery (that answer); the caller still owns a refused sample's reference.
  HRESULT Push(const QueuePacket& packet);
  // Push's work, with the lock held (it is let go while waiting for room). Queued() must
  // follow, once for a run of packets.
  HRESULT PushLocked(const QueuePacket& packet);
  // Under the lock, after packets were added: notes the change and wakes the thread.
  void Queued();
  // ReceiveMultiple's work: one hold of the lock for each 64 samples.
  HRESULT QueueSamples(IMediaSample** samples, LONG n, LONG* processed);
  void DeliverOnCallerThread();
  // Under the lock: takes what may go into `work`, as many batches as the peer's pace asks.
  void TakeWork(RingQueue<QueuePacket>* work);
  // Under the lock: wakes the thread or a waiting Receive when it waits for what changed.
  void WakeThread();
  void WakeSender();
  // Under the lock: notes a change that a waiting side may be watching for.
  void Changed() { m_changes.fetch_add(1, std::memory_order_relaxed); }

  static constexpr size_t kLine = 64;
  // The fields are grouped by who touches them, each group on cache lines of its own: the
  // sender and the thread hand the lock and the ring to each other at every take, and each
  // line they both write crosses between their cores each time.

  // What a take and a push both touch, under the lock, beside the lock's own fields (the
  // queue is over-aligned for that).
  HandOverRing m_ring;
  bool m_bFlushing;
  bool m_bTerminate;
  // Set only when the other side waits for it, so that a busy stream costs no signal per
  // sample.
  bool m_bThreadWaiting;
  bool m_bSenderWaiting;
  bool m_bDelivering;
  // The answer of a refused delivery.
  HRESULT m_hr;

  // Set as the queue is made and set up (SetWakeEvent), then only read. The delivery is
  // shared with the thread, which holds a reference of its own; it holds the counted pins.
  alignas(kLine) QueueDelivery* m_delivery;
  bool m_bThread;
  LONG m_lBatchSize;
  HANDLE m_hThread;
  CAMEvent m_evWork;
  CAMEvent m_evRoom;
  HANDLE m_hWake;

  // Counts the changes to the queue, so that a side about to sleep can watch for one. A side
  // that waits for a change reads it over and over, so it shares its line with nothing.
  alignas(kLine) std::atomic<unsigned> m_changes;
  // How each side waits for the other: the thread's is used by the thread alone, the
  // sender's by the one thread that sends at a time (each on lines of its own).
  SpinThenSleep m_threadWait;
  SpinThenSleep m_senderWait;
  // Written by the thread only when it changes, and on a line of its own, so that a sender
  // reading it takes no line from the thread.
  alignas(kLine) std::atomic<bool> m_peerPaces;
};
