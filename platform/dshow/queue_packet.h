// QueuePacket: one entry of an output queue, a sample or a stream event in the order the
// sender handed them over.
#pragma once

#include "platform/dshow/interfaces.h"

enum class PacketKind : BYTE {
  Sample,
  NewSegment,
  EndOfStream,
  // Ends the batch before it, so that a part batch goes at once.
  SendNow,
};

// Kept to 32 bytes, two to a cache line: the queue's slots are written by the sender and read
// by the queue's thread, so every line of them crosses between the two.
struct QueuePacket {
  union {
    IMediaSample* sample;  // a sample's
    double rate;           // a new segment's
  };
  REFERENCE_TIME start;  // also a timed sample's times
  REFERENCE_TIME stop;
  PacketKind kind;
  bool timed;

  // Holds the sample's reference; its times are asked for here (only a sample with both
  // times spans media time).
  static QueuePacket ForSample(IMediaSample* sample) {
    QueuePacket packet;
    packet.start = 0;
    packet.stop = 0;
    packet.timed = sample->GetTime(&packet.start, &packet.stop) == S_OK;
    packet.sample = sample;
    packet.kind = PacketKind::Sample;
    return packet;
  }
  static QueuePacket ForEvent(PacketKind kind, REFERENCE_TIME start = 0, REFERENCE_TIME stop = 0,
                              double rate = 0.0) {
    QueuePacket packet;
    packet.rate = rate;
    packet.start = start;
    packet.stop = stop;
    packet.kind = kind;
    packet.timed = false;
    return packet;
  }
};
