// COutputQueue: delivers an output pin's samples and stream events to the downstream input
// pin in order, in batches, from a thread of its own (or on the caller's thread).
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/dshow/event.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/ring_queue.h"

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
  // yet. It runs this module's code, so the module must not be unloaded meanwhile.
  static bool ThreadsStillEnding();

 private:
  enum class Kind : BYTE { Sample, NewSegment, EndOfStream, SendNow };
  // Kept to 32 bytes, two to a cache line: the list's slots are written by the sender and read
  // by the thread, so every line of them crosses between the two.
  struct Packet {
    union {
      IMediaSample* sample;  // a sample's
      double rate;           // a new segment's
    };
    REFERENCE_TIME start;  // also a timed sample's times
    REFERENCE_TIME stop;
    Kind kind;
    bool timed;
  };
  static Packet EventPacket(Kind kind, REFERENCE_TIME start = 0, REFERENCE_TIME stop = 0,
                            double rate = 0.0);

  // The state that the thread uses while it delivers, shared with the thread (defined in the
  // source file).
  class Core;

  static DWORD WINAPI ThreadEntry(LPVOID queue);
  DWORD ThreadProc();
  // Under the lock: the leading batch of samples, or the leading stream event, if it may go.
  size_t SendableCount();
  void TakeWork(RingQueue<Packet>* work);
  // Whether one take of at most `most` batches empties the list.
  bool TakesEverything(LONG most) const;
  // Adds a packet and lets the thread (or, without one, this thread) deliver what may go.
  // A sample or end of stream is refused during a flush (S_FALSE), and a sample after a
  // refused delivery (that answer); the caller still owns a refused sample's reference.
  HRESULT Push(const Packet& packet);
  // Push's work, with the lock held (it is let go while waiting for room). Queued() must
  // follow, once for a run of packets.
  HRESULT PushLocked(const Packet& packet);
  // Under the lock, after packets were added: notes the change and wakes the thread.
  void Queued();
  static Packet SamplePacket(IMediaSample* sample);
  // ReceiveMultiple past the gathered samples: one hold of the lock for each 64 of them.
  HRESULT QueueSamples(IMediaSample** samples, LONG n, LONG* processed);
  // Queues the samples gathered for an exact batch; m_StageLock held.
  HRESULT MoveStage();
  void DeliverOnCallerThread();
  // Under the lock: whether another sample may join the queue now.
  bool HasRoom() const;
  // Under the lock: the start of the oldest timed sample not yet taken downstream.
  bool OldestPendingStart(REFERENCE_TIME* start) const;
  // Under the lock: wakes the thread or a waiting Receive when it waits for what changed.
  void WakeThread();
  void WakeSender();
  // Under the lock: notes a change that a waiting thread may be watching for.
  void Changed() { m_changes.fetch_add(1, std::memory_order_relaxed); }
  // Without the lock: watches for a change after `seen` for up to `spin`; true if one came.
  // Adapts `spin`, the calling side's own, to how the last watch ended.
  bool SpinUntilChanged(unsigned seen, std::chrono::nanoseconds* spin) const;
  // After a sleep that followed a watch begun at `began`: lengthens `spin` when the other side
  // woke it (at `wokenAt`, its clock's count) soon after the watch began, which a longer watch
  // would have caught. The waking side's time, not the sleeper's, since the sleeper's own
  // return from a sleep may take longer than the longest watch.
  static void AdaptAfterSleep(std::chrono::steady_clock::time_point began,
                              const std::atomic<std::chrono::steady_clock::rep>& wokenAt,
                              std::chrono::nanoseconds* spin);

  static constexpr size_t kLine = 64;
  // The fields are grouped by who touches them, each group on cache lines of its own: the
  // sender and the thread hand the lock and the list to each other at every take, and each
  // line they both write crosses between their cores each time.

  // What a take and a push both touch, under the lock, on the line of the lock's own fields
  // (the queue is over-aligned for that).
  RingQueue<Packet> m_queue;
  LONG m_lQueuedSamples;
  bool m_bFlushing;
  bool m_bTerminate;
  // Set only when the other side waits for it, so that a busy stream costs no signal per
  // sample.
  bool m_bThreadWaiting;
  bool m_bSenderWaiting;
  // Also under the lock: the newest timed sample queued; the batch being delivered and its
  // first sample's start; the answer of a refused delivery.
  REFERENCE_TIME m_newestStop;
  REFERENCE_TIME m_deliveringStart;
  HRESULT m_hr;
  LONG m_lMostQueued;
  bool m_bDeliveringTimed;
  bool m_bDelivering;

  // Set as the queue is made and set up (SetTimeLimit, SetWakeEvent), then only read. The
  // core is shared with the thread, which holds a reference of its own; it holds the counted
  // pins.
  alignas(kLine) Core* m_core;
  LONG m_lBatchSize;
  BOOL m_bBatchExact;
  bool m_bThread;
  HANDLE m_hThread;
  CAMEvent m_evWork;
  CAMEvent m_evRoom;
  HANDLE m_hWake;
  LONG m_lListSize;
  REFERENCE_TIME m_timeLimit;

  // Counts the changes to the queue, so that a thread about to sleep can watch for one. A side
  // that waits for a change reads it over and over, so it shares its line with nothing.
  alignas(kLine) std::atomic<unsigned> m_changes;
  // How long each side watches before it sleeps, and when each side was last woken by the
  // other (WakeThread, WakeSender): the thread's spin is read and written by the thread alone,
  // the sender's by the one thread that sends at a time.
  alignas(kLine) std::chrono::nanoseconds m_threadSpin;
  std::atomic<std::chrono::steady_clock::rep> m_threadWokenAt;
  alignas(kLine) std::chrono::nanoseconds m_senderSpin;
  std::atomic<std::chrono::steady_clock::rep> m_senderWokenAt;
  // The samples of an exact batch being gathered by the sender, under m_StageLock, which is
  // taken before the queue's lock; and m_bFlushing, readable under m_StageLock alone.
  CCritSec m_StageLock;
  std::vector<IMediaSample*> m_stage;
  std::atomic<bool> m_flushing;
  // Written by the thread only when it changes, and on a line of its own, so that a sender
  // reading it takes no line from the thread.
  alignas(kLine) std::atomic<bool> m_peerPaces;
};
