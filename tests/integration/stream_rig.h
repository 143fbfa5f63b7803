// End-to-end rig: the source filter loaded with a file and connected to a recording sink in a
// graph, with waits that end a broken test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graph/filter_graph.h"
#include "platform/graph/recording_sink.h"
#include "streaming/reader_output_pin.h"
#include "streaming/sequential_allocator.h"
#include "streaming/stream_thread.h"
#include "tests/filter/source_filter_fixture.h"
#include "tests/integration/expected_stream.h"

namespace stream_test {

// Generous waits that end a broken test instead of hanging it; nothing is timed.
constexpr DWORD kWaitMs = 60000;

// Polls `done` until it holds or the wait runs out.
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `call` on a thread of its own and answers its result. When it has not returned within
// the wait it is deadlocked: the test fails and the process ends, since the objects it uses
// cannot be torn down under it.
template <class Result>
Result WithinDeadline(const char* what, std::function<Result()> call) {
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(call));
  std::future<Result> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return: deadlock";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return result.get();
}

// The source filter with `file` loaded, connected to a recording sink, in a graph: a plain one
// that takes every type, or only those with the major type, subtype and format type of
// `accepted`; or `recorder` (a sink of another kind with one reference, which the rig takes
// over).
struct StreamRig {
  explicit StreamRig(const std::filesystem::path& file, const AM_MEDIA_TYPE* accepted = nullptr)
      : StreamRig(file, nullptr, accepted) {}
  StreamRig(const std::filesystem::path& file, CRecordingSink* recorder)
      : StreamRig(file, recorder, nullptr) {}

 private:
  StreamRig(const std::filesystem::path& file, CRecordingSink* recorder,
            const AM_MEDIA_TYPE* accepted) {
    HRESULT hr = S_OK;
    sink = recorder != nullptr ? recorder : new CRecordingSink(accepted, &hr);
    if (recorder == nullptr) sink->AddRef();
    ok = hr == S_OK && source.Load(file) == S_OK &&
         graph.AddFilter(source.BaseFilter(), WSTR("source")) == S_OK &&
         graph.AddFilter(sink, WSTR("sink")) == S_OK &&
         graph.ConnectFilters(source.BaseFilter(), sink) == S_OK;
  }

 public:
  ~StreamRig() {
    // Downstream first, as a graph stops: the sink lets go of what it holds.
    WithinDeadline<HRESULT>("the graph's Stop", [this] { return graph.Stop(); });
    // The graph holds references of its own until it goes, after this body.
    sink->Release();
  }
  StreamRig(const StreamRig&) = delete;
  StreamRig& operator=(const StreamRig&) = delete;

  CReaderOutputPin* Pin() const { return static_cast<CReaderOutputPin*>(source->GetPin(0)); }
  CSequentialAllocator* Allocator() const { return source->SequentialAllocator(); }

  // Repositions through the pin's IMediaSeeking, as a graph does; with `stop`, sets that too.
  HRESULT SeekTo(REFERENCE_TIME start, std::optional<REFERENCE_TIME> stop = std::nullopt) const {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    if (FAILED(hr)) return hr;
    REFERENCE_TIME stopAt = stop.value_or(0);
    hr = WithinDeadline<HRESULT>("SetPositions", [&] {
      const DWORD stopFlags = stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
      return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stopAt, stopFlags);
    });
    seeking->Release();
    return hr;
  }

  // The worker waits for a region that the sink holds.
  // The worker waits for a region that the sink holds. The frames of its last fill may still
  // be on their way: the wait can come inside the fill, when the window moves to the front
  // of the block, before the queue is told to send them.
  bool WaitForWorkerToWait() const {
    return WaitUntil([this] { return Allocator()->WaitingCount() > 0; });
  }

  filter_test::OwnedFilter source;
  CRecordingSink* sink = nullptr;
  CFilterGraph graph;
  bool ok = false;
};

// A file larger than the filter's whole block of regions (6,400,000 bytes): 1200 ADTS frames
// of 6000 bytes.
inline testing_support::AdtsFileBuilder LargeAdts() {
  testing_support::AdtsFileBuilder builder;
  builder.Frames(1200, 6000);
  return builder;
}

}  // namespace stream_test
