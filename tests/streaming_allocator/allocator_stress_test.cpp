// The two allocators under load: a worker reads frames into the window (frames that do not fit
// wait, half written, for the next region, so tail moves carry real bytes), wraps and consumes
// them, while several threads check every byte of every sample and release them in random order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/streaming_allocator/allocator_fixture.h"

namespace alloc_test {
namespace {

// Derives a frame's length and bytes from its sequence number alone, so a checking thread can
// recompute what the worker wrote without any shared expected data. The worker takes regions,
// appends them to the window, writes frames, wraps each finished one in a sample whose start time
// carries the sequence number, and queues it. The releasing threads take samples from that queue,
// compare and release them, which frees regions for the worker's next GetBuffer. The queue is
// finished only after the last push, and the threads are joined before the totals are read.
uint32_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// The result lies in 1..maxFrame, so no frame is empty: with maxFrame 700 a hash of 1400 gives 1
// and a hash of 699 gives 700. The unsigned remainder keeps it from going negative.
LONG FrameLength(uint64_t sequence, LONG maxFrame) {
  return 1 + static_cast<LONG>(Mix(sequence) % static_cast<uint32_t>(maxFrame));
}

// Spacing sequences 65537 apart gives each pair of frame and index its own hash input as long as
// an index stays below 65537: frame 1 byte 0 hashes 65537, which frame 0 never reaches.
BYTE FrameByte(uint64_t sequence, LONG index) {
  return static_cast<BYTE>(Mix(sequence * 65537 + static_cast<uint64_t>(index)) & 0xFF);
}

// Samples handed downstream, taken out in random order by the releasing threads.
class Downstream {
 public:
  // Takes no reference of its own: the caller's passes to whichever thread takes the sample out,
  // so the caller must not touch the sample afterwards.
  void Push(IMediaSample* sample) {
    {
      std::lock_guard guard(lock_);
      pending_.push_back(sample);
    }
    ready_.notify_one();
  }
  void Finish() {
    {
      // Set under the lock, or a taker that had just found the flag clear could go to sleep after
      // the notify and never wake.
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    ready_.notify_all();
  }
  // Null once finished and empty.
  IMediaSample* TakeAny(std::mt19937& random) {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [this] { return finished_ || !pending_.empty(); });
    // Finishing does not drop what is queued: threads keep taking samples until the list is empty,
    // and only then get null and end.
    if (pending_.empty()) return nullptr;
    const size_t pick = random() % pending_.size();
    IMediaSample* sample = pending_[pick];
    // The last entry fills the gap, so nothing shifts: taking index 0 of A, B, C leaves C, B. If
    // the pick is the last entry itself, this line changes nothing and the pop removes it.
    pending_[pick] = pending_.back();
    pending_.pop_back();
    return sample;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<IMediaSample*> pending_;
  bool finished_ = false;
};

struct StressCase {
  Geometry geometry;
  LONG maxFrame;  // below the region size, so a tail never needs more than one region
  uint64_t frames;
  int releasers;
};

void PrintTo(const StressCase& c, std::ostream* os) {
  *os << c.geometry.count << " x " << c.geometry.size << ", frames up to " << c.maxFrame << ", "
      << c.frames << " frames, " << c.releasers << " releasing threads";
}

class AllocatorStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(AllocatorStress, EveryByteOfEverySampleIsWhatWasWritten) {
  const StressCase& c = GetParam();
  SequentialPtr sequential = MakeSequential(c.geometry);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  CRegionSampleAllocator* regions = AsRegion(allocator);

  Downstream downstream;
  std::mutex faultLock;
  std::vector<std::string> faults;
  std::atomic<uint64_t> checked{0};
  std::vector<std::thread> releasers;
  for (int t = 0; t < c.releasers; ++t) {
    releasers.emplace_back([&, t] {
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      while (IMediaSample* sample = downstream.TakeAny(random)) {
        REFERENCE_TIME start = 0, stop = 0;
        std::string fault;
        if (sample->GetTime(&start, &stop) != S_OK) {
          fault = "no time";
        } else {
          const auto sequence = static_cast<uint64_t>(start);
          const LONG length = sample->GetActualDataLength();
          const BYTE* bytes = PointerOf(sample);
          if (length != FrameLength(sequence, c.maxFrame)) {
            fault = "frame " + std::to_string(sequence) + ": length " + std::to_string(length);
          }
          for (LONG i = 0; fault.empty() && i < length; ++i) {
            if (bytes[i] != FrameByte(sequence, i)) {
              fault = "frame " + std::to_string(sequence) + ": byte " + std::to_string(i);
            }
          }
        }
        // Bad samples are counted and released like good ones, so a content error does not also
        // stall the worker or upset the total.
        if (!fault.empty()) {
          std::lock_guard guard(faultLock);
          faults.push_back(fault);
        }
        ++checked;
        sample->Release();
      }
    });
  }

  // Ends a run whose worker has waited a whole minute for a region that never came back, so
  // that a lost reference fails the test instead of hanging it.
  std::atomic<uint64_t> buffersTaken{0};
  std::atomic<bool> stalled{false};
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool workerDone = false;
  std::thread watchdog([&] {
    std::unique_lock guard(doneLock);
    uint64_t seen = buffersTaken;
    // Returns false only when a minute passes with the worker not done. If the count went from 40
    // to 55 in that minute, 55 becomes the new mark and another minute starts.
    while (!doneSignal.wait_for(guard, std::chrono::seconds(60), [&] { return workerDone; })) {
      if (buffersTaken == seen) {
        stalled = true;
        // A waiting GetBuffer or tail move then answers with an error, which ends the worker's
        // loop.
        sequential->Decommit();
        return;
      }
      seen = buffersTaken;
    }
  });

  // The worker side.
  uint64_t sequence = 0;
  LONG written = 0;  // bytes of frame `sequence` already at the window start
  HRESULT failure = S_OK;
  while (sequence < c.frames && failure == S_OK) {
    IMediaSample* region = nullptr;
    failure = sequential->GetBuffer(&region, nullptr, nullptr, 0);
    if (failure != S_OK) break;
    ++buffersTaken;
    sequential->AppendBuffer(region);
    LONG length = 0;
    BYTE* window = sequential->GetWindow(&length);
    LONG used = 0;
    while (sequence < c.frames) {
      const LONG frame = FrameLength(sequence, c.maxFrame);
      const LONG fits = std::min(frame, length - used);
      // Starts after the bytes carried over. Say 120 bytes of a 250-byte frame were left and a
      // 300-byte region is appended: the window has 420 bytes, bytes 120 to 249 are written here,
      // and 170 remain for the next frame.
      for (LONG i = written; i < fits; ++i) window[used + i] = FrameByte(sequence, i);
      if (fits < frame) {
        written = fits;
        break;
      }
      IMediaSample* sample = regions->WrapRegion(window + used, frame);
      if (sample == nullptr) {
        failure = E_OUTOFMEMORY;
        break;
      }
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>(sequence);
      REFERENCE_TIME stop = start + 1;
      sample->SetTime(&start, &stop);
      // The times must be set before this, since another thread may read and release the sample at
      // once.
      downstream.Push(sample);
      used += frame;
      written = 0;
      ++sequence;
    }
    // Only wrapped bytes are consumed, so a half-written frame stays as the window's tail and is
    // found at its start next time, even after a move to the front of the block. This also runs
    // after a failed wrap, whose error is kept below.
    const HRESULT consumed = sequential->Consume(used);
    if (failure == S_OK) failure = consumed;
    region->Release();
  }
  {
    std::lock_guard guard(doneLock);
    workerDone = true;
  }
  doneSignal.notify_all();
  watchdog.join();
  EXPECT_FALSE(stalled) << "the worker waited for a region that never came back";
  EXPECT_EQ(failure, S_OK);
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  downstream.Finish();
  for (auto& t : releasers) t.join();

  EXPECT_EQ(sequence, c.frames);
  EXPECT_EQ(checked.load(), c.frames);
  std::ostringstream first;
  for (size_t i = 0; i < faults.size() && i < 5; ++i) first << faults[i] << "; ";
  EXPECT_TRUE(faults.empty()) << faults.size() << " bad samples: " << first.str();
  ExpectAllRegionsFree(sequential.get());
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  EXPECT_LE(regions->SpareSampleCount(), 256);
}

// Test names come from the geometry, so two cases of equal geometry would clash.
INSTANTIATE_TEST_SUITE_P(Geometries, AllocatorStress,
                         ::testing::Values(StressCase{kSmall, 700, 20000, 4},
                                           StressCase{Geometry{4, 300}, 299, 5000, 3},
                                           StressCase{kDefault, 2000, 200000, 4}),
                         [](const auto& info) {
                           return std::to_string(info.param.geometry.count) + "x" +
                                  std::to_string(info.param.geometry.size);
                         });

}  // namespace
}  // namespace alloc_test
