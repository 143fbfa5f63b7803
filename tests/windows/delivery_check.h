// DeliveryCheck: walks what a recording sink saw, in order, and checks each part of it
// against the frames the test expects from the file. The checks chain; after the first one
// that fails the rest are skipped, so that one fault gives one message.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/graph/recording_sink.h"
#include "tests/windows/expected_stream.h"

class DeliveryCheck {
 public:
  static constexpr size_t kToTheEnd = static_cast<size_t>(-1);

  DeliveryCheck(std::vector<SinkRecord> records, const ExpectedStream& stream);

  // Next: a new segment from `start` to the stream's duration at rate 1.
  DeliveryCheck& Segment(REFERENCE_TIME start);
  // Next: `count` samples (or all that are left of the file) carrying the frames from `first`
  // on, each once, in order, byte for byte, with times counted from frame `first`, each a
  // sync point, the first one alone marked as a discontinuity.
  DeliveryCheck& Frames(size_t first, size_t count = kToTheEnd);
  DeliveryCheck& Next(SinkRecord::Kind kind);
  // Nothing else arrived.
  DeliveryCheck& End();

  // The whole stream from its start: segment, every frame, end of stream, nothing more.
  DeliveryCheck& WholeStream();

 private:
  // The next record if it is of this kind; null (and the check failed) otherwise.
  const SinkRecord* Take(SinkRecord::Kind kind);
  // `base`: the frame the segment's times count from.
  bool FrameMatches(const SinkRecord& record, size_t frame, size_t base, bool first);

  std::vector<SinkRecord> m_records;
  const ExpectedStream& m_stream;
  size_t m_next = 0;
  bool m_failed = false;
  std::vector<REFERENCE_TIME> m_times;  // of the segment Frames checks
};
