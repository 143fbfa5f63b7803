// Checks of what reached the recording sink.
#include "tests/windows/delivery_check.h"

#include <algorithm>
#include <utility>

#include "tests/windows/harness.h"

namespace {

// Compares the records a sink collected with the frames expected from a file, one record after
// another. Take is the step that Segment, Frames and Next build on: it hands out the record at
// m_next and moves past it, and the caller then tests its contents. m_failed is shared by the
// whole chain: once it is set, later links return without a message. Links must be written in the
// order in which the records should have arrived.
const char* KindName(SinkRecord::Kind kind) {
  switch (kind) {
    case SinkRecord::Kind::Sample:
      return "a sample";
    case SinkRecord::Kind::NewSegment:
      return "a new segment";
    case SinkRecord::Kind::EndOfStream:
      return "end of stream";
    case SinkRecord::Kind::BeginFlush:
      return "begin flush";
    case SinkRecord::Kind::EndFlush:
      return "end flush";
  }
  // Reached only by a value outside the enumerators, which still has to give a printable string.
  return "?";
}

}  // namespace

// The records are the checker's own, but the stream is kept by reference and must outlive the
// whole chain.
DeliveryCheck::DeliveryCheck(std::vector<SinkRecord> records, const ExpectedStream& stream)
    : m_records(std::move(records)), m_stream(stream) {}

// The pointer leads into m_records, which does not change after construction, so it stays valid as
// long as the checker does.
const SinkRecord* DeliveryCheck::Take(SinkRecord::Kind kind) {
  if (m_failed) return nullptr;
  const size_t index = m_next;
  if (index >= m_records.size()) {
    // CHECK_MSG yields false when its condition fails, so negating it turns a reported fault into
    // m_failed.
    m_failed = !CHECK_MSG(false, m_stream.name << ": record " << index << " should be "
                                               << KindName(kind) << ", but nothing more arrived");
    return nullptr;
  }
  // The index moves on before the kind is tested, so callers that want the number of the record
  // they hold use m_next - 1.
  const SinkRecord& record = m_records[m_next++];
  if (record.kind != kind) {
    m_failed =
        !CHECK_MSG(false, m_stream.name << ": record " << index << " is " << KindName(record.kind)
                                        << ", expected " << KindName(kind));
    return nullptr;
  }
  return &record;
}

DeliveryCheck& DeliveryCheck::Segment(REFERENCE_TIME start) {
  const SinkRecord* record = Take(SinkRecord::Kind::NewSegment);
  if (record == nullptr) return *this;
  // The stop is the stream's full duration whatever the start: a segment that begins at 30100000
  // still ends where the file does.
  m_failed = !CHECK_MSG(record->segmentStart == start && record->segmentStop == m_stream.duration &&
                            record->rate == 1.0,
                        m_stream.name << ": record " << m_next - 1 << " is a new segment ("
                                      << record->segmentStart << ", " << record->segmentStop << ", "
                                      << record->rate << "), expected (" << start << ", "
                                      << m_stream.duration << ", 1)");
  return *this;
}

// Expects Take to have just returned this record and m_times to have been filled for a segment
// starting at base. It stops at the first mismatch, so one bad sample gives one message.
bool DeliveryCheck::FrameMatches(const SinkRecord& record, size_t i, size_t base, bool first) {
  const ExpectedFrame& frame = m_stream.frames[i];
  const std::string where = m_stream.name + ": record " + std::to_string(m_next - 1) + " (frame " +
                            std::to_string(i) + " at file offset " + std::to_string(frame.offset) +
                            ")";
  // The lengths are compared first, which keeps std::equal within the frame's bytes in the file.
  const bool sameBytes =
      record.bytes.size() == frame.length &&
      std::equal(record.bytes.begin(), record.bytes.end(), m_stream.file.begin() + frame.offset);
  if (!CHECK_MSG(sameBytes, where << ": its " << record.bytes.size() << " bytes differ from the "
                                  << frame.length << " bytes of the file there")) {
    return false;
  }
  // Times count from the segment's first frame: with base 150, frame 152 uses entry 2 for its
  // start and entry 3 for its stop.
  const REFERENCE_TIME start = m_times[i - base];
  const REFERENCE_TIME stop = m_times[i - base + 1];
  if (!CHECK_MSG(record.timeSet && record.start == start && record.stop == stop,
                 where << ": times " << (record.timeSet ? "" : "(not set) ") << record.start
                       << " to " << record.stop << ", expected " << start << " to " << stop)) {
    return false;
  }
  if (!CHECK_MSG(record.syncPoint, where << ": not a sync point")) return false;
  // Fails both ways: when the first sample lacks the mark and when a later one carries it.
  return CHECK_MSG(record.discontinuity == first,
                   where << (first ? ": the segment's first sample is not marked" : ": marked")
                         << " as a discontinuity");
}

DeliveryCheck& DeliveryCheck::Frames(size_t first, size_t count) {
  if (m_failed) return *this;
  const size_t frames = m_stream.frames.size();
  // An empty stream ends here as well, so WholeStream cannot pass without a single frame.
  if (first >= frames) {
    m_failed = !CHECK_MSG(false, m_stream.name << ": frame " << first << " is past the end");
    return *this;
  }
  // kToTheEnd is the largest size_t, and adding first to it would wrap: with first 5 the sum would
  // be 4. It is therefore tested before the addition. A count beyond the file is cut to the frames
  // there are.
  const size_t last = count == kToTheEnd ? frames : std::min(frames, first + count);
  // Each segment counts its times from the frame it starts at.
  m_times = m_stream.SegmentTimes(first);
  for (size_t i = first; i < last && !m_failed; ++i) {
    const SinkRecord* record = Take(SinkRecord::Kind::Sample);
    if (record != nullptr) m_failed = !FrameMatches(*record, i, first, i == first);
  }
  return *this;
}

DeliveryCheck& DeliveryCheck::Next(SinkRecord::Kind kind) {
  // The result can be dropped because Take has already recorded any failure in m_failed.
  Take(kind);
  return *this;
}

DeliveryCheck& DeliveryCheck::End() {
  // After an earlier failure the leftover records are expected and not worth a second message.
  if (m_failed || m_next >= m_records.size()) return *this;
  m_failed = !CHECK_MSG(false, m_stream.name << ": " << m_records.size() - m_next
                                             << " more records arrived, from record " << m_next
                                             << " (" << KindName(m_records[m_next].kind) << ") on");
  return *this;
}

DeliveryCheck& DeliveryCheck::WholeStream() {
  return Segment(0).Frames(0).Next(SinkRecord::Kind::EndOfStream).End();
}
