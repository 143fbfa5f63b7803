// The hand-over ring of an output queue.
#include "platform/dshow/handover_ring.h"

HandOverRing::HandOverRing(LONG batchSize, bool exact, LONG listSize)
    : exact_(exact),
      batchSize_(batchSize < 1 ? 1 : batchSize),
      listSize_(listSize < 1 ? 1 : listSize) {}

bool HandOverRing::HasRoom() const {
  if (queuedSamples_ >= listSize_) return false;
  REFERENCE_TIME oldest = 0;
  if (timeLimit_ > 0 && OldestPendingStart(&oldest)) return newestStop_ - oldest < timeLimit_;
  return true;
}

void HandOverRing::Add(const QueuePacket& packet) {
  packets_.push_back(packet);
  if (packet.kind != PacketKind::Sample) return;
  if (++queuedSamples_ > mostQueued_) mostQueued_ = queuedSamples_;
  if (packet.timed) newestStop_ = packet.stop;
}

size_t HandOverRing::Sendable() {
  // Send-now markers with nothing left before them have done their work.
  while (!packets_.empty() && packets_.front().kind == PacketKind::SendNow) packets_.pop_front();
  if (packets_.empty()) return 0;
  if (packets_.front().kind != PacketKind::Sample) return 1;
  size_t samples = 0;
  for (const QueuePacket& packet : packets_) {
    // A stream event or a send-now marker ends the batch early.
    if (packet.kind != PacketKind::Sample) return samples;
    if (++samples == static_cast<size_t>(batchSize_)) return samples;
  }
  // A part batch of an exact queue waits for the rest, unless the ring has no room for it:
  // the sender would wait for a delivery that only this batch can make (frames so long that
  // fewer than a batch span the time limit, or a list shorter than a batch).
  if (exact_ && (!senderWaits_ || HasRoom())) return 0;
  return samples;
}

bool HandOverRing::Take(RingQueue<QueuePacket>* work, LONG mostBatches) {
  if (work->empty() && TakesEverything(mostBatches)) {
    // The whole ring goes, and nothing but samples: the rings change places, so the lock is
    // held for a look at the front, not for a copy of every packet the sender just wrote.
    REFERENCE_TIME start = 0;
    if (OldestPendingStart(&start)) {
      deliveringTimed_ = true;
      deliveringStart_ = start;
    }
    packets_.swap(*work);
    queuedSamples_ = 0;
    return true;
  }
  size_t taken = 0;
  for (LONG batches = 0; batches < mostBatches; ++batches) {
    if (taken != 0 && !packets_.empty() && packets_.front().kind != PacketKind::Sample) break;
    const size_t count = Sendable();
    if (count == 0) break;
    const bool samples = packets_.front().kind == PacketKind::Sample;
    for (size_t i = 0; i < count; ++i) {
      const QueuePacket& packet = packets_.front();
      if (packet.kind == PacketKind::Sample) {
        --queuedSamples_;
        if (packet.timed && !deliveringTimed_) {
          deliveringTimed_ = true;
          deliveringStart_ = packet.start;
        }
      }
      work->push_back(packet);
      packets_.pop_front();
    }
    taken += count;
    if (!samples || count != static_cast<size_t>(batchSize_)) break;
  }
  return taken != 0;
}

void HandOverRing::TakeAll(RingQueue<QueuePacket>* dropped) {
  dropped->swap(packets_);
  queuedSamples_ = 0;
}

bool HandOverRing::HoldsNothingToSend() const {
  for (const QueuePacket& packet : packets_) {
    if (packet.kind != PacketKind::SendNow) return false;
  }
  return true;
}

bool HandOverRing::TakesEverything(LONG mostBatches) const {
  // Only samples queued (they alone are counted), in whole batches, or a last part batch that
  // may go on its own, and no more of them than one take holds.
  const size_t queued = packets_.size();
  if (queued == 0 || queued != static_cast<size_t>(queuedSamples_)) return false;
  const size_t batch = static_cast<size_t>(batchSize_);
  if (queued > batch * static_cast<size_t>(mostBatches)) return false;
  return !exact_ || queued % batch == 0;
}

bool HandOverRing::OldestPendingStart(REFERENCE_TIME* start) const {
  if (deliveringTimed_) {
    *start = deliveringStart_;
    return true;
  }
  for (const QueuePacket& packet : packets_) {
    if (packet.kind == PacketKind::Sample && packet.timed) {
      *start = packet.start;
      return true;
    }
  }
  return false;
}
