// HandOverRing: the packets an output queue's sender has handed over and its thread has not
// taken yet, in order, with what the queue's limits count: the samples waiting, and the media
// time they span together with the batch being delivered. It decides what may go downstream
// now (a whole batch, a stream event, or a part batch that nothing more can complete) and
// hands it to the thread. Not locked itself: the queue's lock guards every call.
#pragma once

#include "platform/dshow/queue_packet.h"
#include "platform/dshow/ring_queue.h"

class HandOverRing {
 public:
  // Samples go `batchSize` at a time; with `exact`, a part batch waits for the rest unless a
  // stream event or a send-now marker ends it, or the ring has no room for another sample
  // while a sender waits for room (see SetSenderWaits).
  HandOverRing(LONG batchSize, bool exact, LONG listSize);
  // Whether the sender waits for room (a queue with a thread); false by default.
  void SetSenderWaits(bool waits) { senderWaits_ = waits; }

  // At most `listSize` samples wait; with a time limit, those not yet taken downstream (the
  // batch being delivered included) span less than it, from the start of the oldest to the
  // stop of the newest. 0: no time limit. Samples without times do not count.
  void SetTimeLimit(REFERENCE_TIME limit) { timeLimit_ = limit > 0 ? limit : 0; }
  bool HasRoom() const;

  // May throw std::bad_alloc when the ring has to grow; it is unchanged then.
  void Add(const QueuePacket& packet);
  // How many packets at the front may go now: a batch of samples, a stream event, or none.
  // Drops the send-now markers that have done their work.
  size_t Sendable();
  // Moves what may go into `work` (empty or holding what an earlier take left): a stream
  // event alone, or up to `mostBatches` batches of samples, several only while each before
  // was whole, so that they are the batches taken one at a time would have been. Answers
  // whether anything was taken. The samples taken count against the time limit until
  // Delivered().
  bool Take(RingQueue<QueuePacket>* work, LONG mostBatches);
  void Delivered() { deliveringTimed_ = false; }
  // Moves every packet into `dropped` (empty), as a flush does.
  void TakeAll(RingQueue<QueuePacket>* dropped);

  bool Empty() const { return packets_.empty(); }
  bool EndsWithSample() const {
    return !packets_.empty() && packets_.back().kind == PacketKind::Sample;
  }
  // Nothing but send-now markers left, which have nothing to send.
  bool HoldsNothingToSend() const;
  LONG QueuedSamples() const { return queuedSamples_; }
  LONG MostQueuedSamples() const { return mostQueued_; }

  // The packets still held, for the queue's end to release.
  RingQueue<QueuePacket>& Packets() { return packets_; }

 private:
  // Whether one take of at most `mostBatches` batches empties the ring.
  bool TakesEverything(LONG mostBatches) const;
  // The start of the oldest timed sample not yet taken downstream.
  bool OldestPendingStart(REFERENCE_TIME* start) const;

  RingQueue<QueuePacket> packets_;
  LONG queuedSamples_ = 0;
  LONG mostQueued_ = 0;
  // The stop of the newest timed sample added; the start of the first timed sample of the
  // batch being delivered, while deliveringTimed_.
  REFERENCE_TIME newestStop_ = 0;
  REFERENCE_TIME deliveringStart_ = 0;
  bool deliveringTimed_ = false;
  const bool exact_;
  bool senderWaits_ = false;
  const LONG batchSize_;
  const LONG listSize_;
  REFERENCE_TIME timeLimit_ = 0;
};
