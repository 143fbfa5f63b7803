// The hardening tests' rig: the source filter and a recording sink in a graph, with loading
// and connecting as separate steps so that faults can be armed around each, and a check of a
// delivery that may lack frames or end early.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/integration/stream_rig.h"

namespace hardening {

class GraphRig {
 public:
  GraphRig() {
    HRESULT hr = S_OK;
    sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    sinkMade = hr == S_OK;
  }
  ~GraphRig() {
    // Downstream first, as a graph stops: the sink lets go of what it holds.
    stream_test::WithinDeadline<HRESULT>("the graph's Stop", [this] { return graph.Stop(); });
    sink->Release();
  }
  GraphRig(const GraphRig&) = delete;
  GraphRig& operator=(const GraphRig&) = delete;

  HRESULT Load(const std::filesystem::path& path) { return source.Load(path); }
  // Adds both filters to the graph and connects the source's pin to the sink.
  HRESULT Connect() {
    HRESULT hr = graph.AddFilter(source.BaseFilter(), WSTR("source"));
    if (SUCCEEDED(hr)) hr = graph.AddFilter(sink, WSTR("sink"));
    if (SUCCEEDED(hr)) hr = graph.ConnectFilters(source.BaseFilter(), sink);
    return hr;
  }

  CReaderOutputPin* Pin() const { return static_cast<CReaderOutputPin*>(source->GetPin(0)); }
  CSequentialAllocator* Allocator() const { return source->SequentialAllocator(); }
  // Every region is back on the allocator's free list: nothing holds one.
  bool AllRegionsFree() const {
    return Allocator() == nullptr || Allocator()->FreeRegionCount() == Allocator()->RegionCount();
  }
  size_t ErrorEvents() const {
    size_t count = 0;
    for (const GraphEvent& e : graph.Events()) count += e.code == EC_ERRORABORT ? 1 : 0;
    return count;
  }

  filter_test::OwnedFilter source;
  CRecordingSink* sink = nullptr;
  CFilterGraph graph;
  bool sinkMade = false;
};

// Checks that `records` are one segment from 0 to the stream's duration, then the frames
// `frames` (indices into `expected`) in order, each byte for byte with its own start time in
// the stream, the first one discontinuous, then the end of the stream.
inline ::testing::AssertionResult IsDelivery(const std::vector<SinkRecord>& records,
                                             const stream_test::ExpectedStream& expected,
                                             const std::vector<size_t>& frames) {
  if (records.size() != frames.size() + 2) {
    return ::testing::AssertionFailure() << records.size() << " records for " << frames.size()
                                         << " frames (a segment, the frames, the end of stream)";
  }
  const SinkRecord& segment = records.front();
  if (segment.kind != SinkRecord::Kind::NewSegment || segment.segmentStart != 0 ||
      segment.segmentStop != expected.Duration()) {
    return ::testing::AssertionFailure() << "no segment(0," << expected.Duration() << ") first";
  }
  if (records.back().kind != SinkRecord::Kind::EndOfStream) {
    return ::testing::AssertionFailure() << "the last record is no end of stream";
  }
  const std::vector<REFERENCE_TIME> times = expected.SegmentTimes(0);
  for (size_t i = 0; i < frames.size(); ++i) {
    const SinkRecord& r = records[i + 1];
    const stream_test::ExpectedFrame& f = expected.frames[frames[i]];
    const size_t length = r.bytes.size();
    const bool lengthOk = length == f.length;
    const auto begin = expected.file.begin() + static_cast<ptrdiff_t>(f.offset);
    if (r.kind != SinkRecord::Kind::Sample || !lengthOk || r.length != static_cast<LONG>(length) ||
        !std::equal(r.bytes.begin(), r.bytes.end(), begin)) {
      return ::testing::AssertionFailure()
             << "frame " << frames[i] << " (" << f.length << " bytes at " << f.offset
             << ") arrived as kind " << static_cast<int>(r.kind) << " of " << r.length << " bytes";
    }
    const REFERENCE_TIME time = times[frames[i]];
    const REFERENCE_TIME stop = times[frames[i] + 1];
    if (!r.timeSet || r.start != time || r.stop != stop || r.discontinuity != (i == 0)) {
      return ::testing::AssertionFailure()
             << "frame " << frames[i] << ": times " << r.start << ".." << r.stop << ", want "
             << time << ".." << stop << "; discontinuity " << r.discontinuity;
    }
  }
  return ::testing::AssertionSuccess();
}

// 0, 1, ..., count - 1.
inline std::vector<size_t> FirstFrames(size_t count) {
  std::vector<size_t> frames(count);
  for (size_t i = 0; i < count; ++i) frames[i] = i;
  return frames;
}

}  // namespace hardening
