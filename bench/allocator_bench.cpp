// Per-frame cost of the zero-copy path: taking and appending regions, wrapping frames as
// samples, releasing them and consuming the window. Figures only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "streaming/region_sample_allocator.h"
#include "streaming/sequential_allocator.h"

namespace {

struct Allocators {
  explicit Allocators(LONG count = 100, LONG size = 64000) {
    HRESULT hr = S_OK;
    sequential = new CSequentialAllocator(&hr);
    sequential->AddRef();
    ALLOCATOR_PROPERTIES request{count, size, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    sequential->SetProperties(&request, &actual);
    sequential->Commit();
    CRegionSampleAllocator::Create(sequential, &pin);
    ALLOCATOR_PROPERTIES pinRequest{100, 65536, 1, 0};
    pin->SetProperties(&pinRequest, &actual);
    pin->Commit();
    regions = static_cast<CRegionSampleAllocator*>(pin);
  }
  ~Allocators() {
    sequential->DiscardWindow();
    pin->Decommit();
    pin->Release();
    sequential->Decommit();
    sequential->Release();
  }
  CSequentialAllocator* sequential = nullptr;
  IMemAllocator* pin = nullptr;
  CRegionSampleAllocator* regions = nullptr;
};

// One region per iteration: GetBuffer, AppendBuffer, Consume of all of it, the worker's Release.
void BM_RegionStep(benchmark::State& state) {
  Allocators a;
  for (auto _ : state) {
    IMediaSample* region = nullptr;
    a.sequential->GetBuffer(&region, nullptr, nullptr, 0);
    a.sequential->AppendBuffer(region);
    a.sequential->Consume(a.sequential->WindowLength());
    region->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegionStep);

// WrapRegion and the last Release of the sample, within one window.
void BM_WrapRelease(benchmark::State& state) {
  Allocators a;
  IMediaSample* region = nullptr;
  a.sequential->GetBuffer(&region, nullptr, nullptr, 0);
  a.sequential->AppendBuffer(region);
  BYTE* window = a.sequential->WindowStart();
  for (auto _ : state) {
    IMediaSample* sample = a.regions->WrapRegion(window + 100, 32);
    benchmark::DoNotOptimize(sample);
    sample->Release();
  }
  region->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrapRelease);

// What a sample object costs when it is made and destroyed per frame instead of reused.
void BM_SampleNewDelete(benchmark::State& state) {
  Allocators a;
  BYTE buffer[32] = {};
  for (auto _ : state) {
    HRESULT hr = S_OK;
    auto* sample = new CMediaSample(nullptr, a.regions, &hr, buffer, 32);
    benchmark::DoNotOptimize(sample);
    delete sample;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleNewDelete);

// The whole worker path per frame of state.range(0) bytes: regions taken and appended, frames
// laid while a frame plus 256 bytes still fit (so the ring's tail moves happen as in streaming),
// each wrapped, stamped and released in batches of state.range(1) as downstream would, the
// window consumed. Items are frames.
void BM_FramePath(benchmark::State& state) {
  const LONG frame = static_cast<LONG>(state.range(0));
  const size_t batch = static_cast<size_t>(state.range(1));
  Allocators a;
  std::vector<IMediaSample*> held;
  held.reserve(batch);
  int64_t frames = 0;
  for (auto _ : state) {
    IMediaSample* region = nullptr;
    a.sequential->GetBuffer(&region, nullptr, nullptr, 0);
    a.sequential->AppendBuffer(region);
    LONG length = 0;
    BYTE* window = a.sequential->GetWindow(&length);
    LONG used = 0;
    while (length - used > frame + 256) {
      IMediaSample* sample = a.regions->WrapRegion(window + used, frame);
      REFERENCE_TIME start = frames, stop = frames + 1;
      sample->SetActualDataLength(frame);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      held.push_back(sample);
      if (held.size() == batch) {
        for (IMediaSample* s : held) s->Release();
        held.clear();
      }
      used += frame;
      ++frames;
    }
    a.sequential->Consume(used);
    region->Release();
  }
  for (IMediaSample* s : held) s->Release();
  state.SetItemsProcessed(frames);
  state.counters["frames_per_region"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FramePath)
    ->ArgNames({"frame", "batch"})
    ->Args({32, 1})
    ->Args({32, 10})
    ->Args({400, 10})
    ->Args({1500, 10});

// The same path with the samples released on another thread, as the output queue's thread and
// the decoder do: the worker passes them on through a single-producer ring, and the releasing
// thread drops them in batches of 10.
void BM_FramePathReleasedElsewhere(benchmark::State& state) {
  const LONG frame = static_cast<LONG>(state.range(0));
  Allocators a;
  constexpr size_t kRing = 4096;
  std::vector<IMediaSample*> ring(kRing);
  std::atomic<size_t> produced{0};
  std::atomic<size_t> consumed{0};
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    size_t next = 0;
    for (;;) {
      const size_t available = produced.load(std::memory_order_acquire);
      if (available - next >= 10 || (done.load() && available != next)) {
        const size_t end = std::min(available, next + 10);
        for (; next < end; ++next) ring[next % kRing]->Release();
        consumed.store(next, std::memory_order_release);
      } else if (done.load()) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  size_t frames = 0;
  for (auto _ : state) {
    IMediaSample* region = nullptr;
    a.sequential->GetBuffer(&region, nullptr, nullptr, 0);
    a.sequential->AppendBuffer(region);
    LONG length = 0;
    BYTE* window = a.sequential->GetWindow(&length);
    LONG used = 0;
    while (length - used > frame + 256) {
      while (frames - consumed.load(std::memory_order_acquire) >= kRing) std::this_thread::yield();
      IMediaSample* sample = a.regions->WrapRegion(window + used, frame);
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>(frames), stop = start + 1;
      sample->SetActualDataLength(frame);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      ring[frames % kRing] = sample;
      ++frames;
      produced.store(frames, std::memory_order_release);
      used += frame;
    }
    a.sequential->Consume(used);
    region->Release();
  }
  done = true;
  releaser.join();
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_FramePathReleasedElsewhere)->ArgName("frame")->Arg(32)->Arg(400)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
