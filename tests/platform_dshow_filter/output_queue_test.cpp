// The output queue: batches towards ReceiveMultiple, stream events in order with the
// samples, flushes, the references it takes over, and delivery without a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/output_queue.h"
#include "platform/graph/gated_sink.h"
#include "platform/graph/real_time_sink.h"
#include "platform/graph/recording_sink.h"
#include "tests/platform_dshow_filter/test_filters.h"

namespace {

using namespace testing_filters;

// Polls until `done` holds; false after `timeoutMs`. Only a guard against hanging.
bool Eventually(const std::function<bool()>& done, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveObjects_ = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    allocator_ = new CMemAllocator("test", nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    allocator_->AddRef();
    sink_ = new CRecordingSink();
    sink_->AddRef();
    ASSERT_EQ(sink_->Pause(), S_OK);
  }
  void TearDown() override {
    sink_->Stop();
    sink_->Release();
    allocator_->Decommit();
    allocator_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), liveObjects_);
  }

  void Buffers(LONG count) {
    ALLOCATOR_PROPERTIES request{count, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
  }

  // A sample stamped with `time` as its start, one byte long.
  IMediaSample* Sample(REFERENCE_TIME time) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    if (sample == nullptr) return nullptr;
    REFERENCE_TIME stop = time + 1;
    sample->SetTime(&time, &stop);
    sample->SetActualDataLength(1);
    return sample;
  }

  // How many buffers can be taken now: those that no one holds.
  LONG FreeBuffers() {
    std::vector<IMediaSample*> taken;
    IMediaSample* sample = nullptr;
    while (allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK) {
      taken.push_back(sample);
    }
    for (IMediaSample* s : taken) s->Release();
    return static_cast<LONG>(taken.size());
  }

  void Feed(COutputQueue& queue, REFERENCE_TIME from, REFERENCE_TIME to) {
    for (REFERENCE_TIME t = from; t < to; ++t) EXPECT_EQ(queue.Receive(Sample(t)), S_OK);
  }

  CMemAllocator* allocator_ = nullptr;
  CRecordingSink* sink_ = nullptr;

 private:
  LONG liveObjects_ = 0;
};

TEST_F(OutputQueueTest, ExactBatchesWaitForTenUntilSentAnyway) {
  Buffers(30);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 25);
  ASSERT_TRUE(sink_->WaitForSamples(20, 10000));
  // The last five make no full batch: they stay in the queue.
  EXPECT_EQ(sink_->SampleCount(), 20u);
  EXPECT_FALSE(queue.IsIdle());
  // The queue lets go of a batch once ReceiveMultiple has returned.
  EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 30 - 5; }));

  queue.SendAnyway();
  ASSERT_TRUE(sink_->WaitForSamples(25, 10000));
  ASSERT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{10, 10, 5}));
  std::string expected;
  for (int t = 0; t < 25; ++t) expected += (t ? " " : "") + std::to_string(t);
  EXPECT_EQ(sink_->EventString(), expected);
  EXPECT_EQ(FreeBuffers(), 30);

  // Send-now with nothing held changes nothing; the next batch again waits for ten.
  queue.SendAnyway();
  Feed(queue, 25, 35);
  ASSERT_TRUE(sink_->WaitForSamples(35, 10000));
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{10, 10, 5, 10}));
}

TEST_F(OutputQueueTest, LooseBatchesGoWithoutWaiting) {
  Buffers(8);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, FALSE);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 3);
  ASSERT_TRUE(sink_->WaitForSamples(3, 10000));
  for (LONG size : sink_->CallSizes()) EXPECT_LE(size, 3);
  EXPECT_EQ(sink_->EventString(), "0 1 2");
}

TEST_F(OutputQueueTest, StreamEventsKeepTheirPlaceAmongSamples) {
  Buffers(10);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
  ASSERT_EQ(hr, S_OK);
  queue.NewSegment(0, 1000, 1.0);
  Feed(queue, 0, 3);
  queue.NewSegment(3, 1000, 0.5);
  Feed(queue, 3, 5);
  queue.EOS();
  ASSERT_TRUE(sink_->WaitForEndOfStream(10000));
  EXPECT_EQ(sink_->EventString(), "segment(0,1000,1) 0 1 2 segment(3,1000,0.5) 3 4 eos");
  // Each event ended the batch before it.
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{3, 2}));
}

TEST_F(OutputQueueTest, FlushReleasesWhatTheQueueHoldsAndDropsUntilItEnds) {
  Buffers(4);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 3);
  queue.EOS();
  ASSERT_TRUE(sink_->WaitForEndOfStream(10000));
  EXPECT_EQ(sink_->EventString(), "0 1 2 eos");

  Feed(queue, 3, 6);
  EXPECT_EQ(FreeBuffers(), 1);
  queue.BeginFlush();
  // The held samples were released, not delivered; the flush went downstream at once.
  EXPECT_EQ(FreeBuffers(), 4);
  EXPECT_EQ(sink_->EventString(), "0 1 2 eos beginflush");
  EXPECT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));

  // Until the flush ends, samples are refused and released, and stream events are dropped.
  EXPECT_EQ(queue.Receive(Sample(100)), S_FALSE);
  EXPECT_EQ(FreeBuffers(), 4);
  queue.NewSegment(5, 20, 1.0);
  queue.EOS();
  queue.EndFlush();
  EXPECT_EQ(sink_->EventString(), "0 1 2 eos beginflush endflush");

  queue.NewSegment(7, 20, 1.0);
  Feed(queue, 7, 9);
  queue.EOS();
  ASSERT_TRUE(sink_->WaitForEndOfStream(10000, 2));
  EXPECT_EQ(sink_->EventString(),
            "0 1 2 eos beginflush endflush segment(7,20,1) 7 8 eos");
}

TEST_F(OutputQueueTest, DestructionReleasesHeldSamplesWithoutDeliveringThem) {
  Buffers(3);
  {
    HRESULT hr = S_OK;
    COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
    ASSERT_EQ(hr, S_OK);
    Feed(queue, 0, 3);
    EXPECT_EQ(FreeBuffers(), 0);
  }
  EXPECT_EQ(FreeBuffers(), 3);
  EXPECT_EQ(sink_->SampleCount(), 0u);
}

// A gated sink, paused, with one reference: the caller's.
CGatedSink* PausedGatedSink() {
  HRESULT hr = S_OK;
  auto* gated = new CGatedSink(nullptr, &hr);
  gated->AddRef();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(gated->Pause(), S_OK);
  return gated;
}

// Destroys a queue on a thread of its own and answers whether that returned; a destructor
// that waited for the held-up delivery would not, and the gate is then opened so the test
// ends instead of hanging.
bool DestroyReturns(std::unique_ptr<COutputQueue>& queue, CGatedSink* gated) {
  HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread destroyer([&] {
    queue.reset();
    SetEvent(destroyed);
  });
  const bool returned = WaitForSingleObject(destroyed, 10000) == WAIT_OBJECT_0;
  if (!returned) gated->Open();
  destroyer.join();
  CloseHandle(destroyed);
  return returned;
}

TEST_F(OutputQueueTest, DestructionLeavesADeliveryHeldUpDownstreamToTheThread) {
  Buffers(12);
  CGatedSink* gated = PausedGatedSink();
  HRESULT hr = S_OK;
  auto queue = std::make_unique<COutputQueue>(gated->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
  ASSERT_EQ(hr, S_OK);
  queue->NewSegment(0, 100, 1.0);
  Feed(*queue, 0, 12);
  ASSERT_TRUE(gated->WaitForHeldUp(1, 10000));

  ASSERT_TRUE(DestroyReturns(queue, gated)) << "the destructor waited for the delivery";
  EXPECT_EQ(gated->HeldUp(), 1);
  EXPECT_TRUE(COutputQueue::ThreadsStillEnding());
  // The two samples behind the batch were released, not delivered.
  EXPECT_EQ(FreeBuffers(), 2);
  // The batch goes on as it would have: all ten, in order, then the pins are let go. The
  // thread's references keep the sink alive once the test lets go of it, which it does only
  // after the call that lets the delivery go on: the thread may end and release it at once.
  gated->Open();
  gated->Release();
  EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 12; }));
  EXPECT_TRUE(Eventually([] { return !COutputQueue::ThreadsStillEnding(); }));
  // TearDown finds no object of the framework left: the sink went with the thread's pins.
}

// Batches taken together. A queue takes one batch at a time until a delivery shows that the
// peer takes samples at once; then forty samples queued in one call leave in four batches
// taken together, the first held at the gate. They go on one batch per call; a flush, or the
// queue's end, stops the batches behind the one held, as it would have had they still been
// queued.
TEST_F(OutputQueueTest, BatchesTakenTogetherGoOneByOneAndStopAtAFlushOrTheEnd) {
  enum class Then { Open, Flush, End };
  struct Case {
    const char* name;
    Then then;
    std::string events;
    std::vector<LONG> callSizes;
  };
  const auto samplesFrom = [](LONG from, LONG to) {
    std::string events;
    for (LONG t = from; t < to; ++t) events += (t == from ? "" : " ") + std::to_string(t);
    return events;
  };
  const Case cases[] = {
      {"opened", Then::Open, samplesFrom(10, 50), {10, 10, 10, 10}},
      // The flush ends the wait at the gate; what was held is dropped with what follows it.
      {"flushed", Then::Flush, "beginflush endflush", {}},
      {"ended", Then::End, samplesFrom(10, 20), {10}},
  };
  Buffers(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGatedSink* gated = PausedGatedSink();
    HRESULT hr = S_OK;
    auto queue = std::make_unique<COutputQueue>(gated->InputPin(), &hr, FALSE, TRUE, 10, TRUE);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(queue->PeerPaces());
    queue->NewSegment(0, 100, 1.0);
    std::vector<IMediaSample*> samples;
    LONG processed = 0;

    // Until a delivery has shown the peer's pace, the thread takes one batch at a time.
    for (REFERENCE_TIME t = 10; t < 30; ++t) samples.push_back(Sample(t));
    ASSERT_EQ(queue->ReceiveMultiple(samples.data(), 20, &processed), S_OK);
    ASSERT_TRUE(gated->WaitForHeldUp(1, 10000));
    EXPECT_EQ(queue->QueuedSamples(), 10);
    queue->BeginFlush();
    queue->EndFlush();
    ASSERT_TRUE(Eventually([&] { return FreeBuffers() == 50; }));
    gated->Clear();

    // Batches delivered with the gate open until one goes quickly enough to show that the
    // peer takes samples at once (almost always the first).
    gated->Open();
    for (int tries = 0; tries < 10 && queue->PeerPaces(); ++tries) {
      samples.clear();
      for (REFERENCE_TIME t = 0; t < 10; ++t) samples.push_back(Sample(t));
      ASSERT_EQ(queue->ReceiveMultiple(samples.data(), 10, &processed), S_OK);
      ASSERT_TRUE(Eventually([&] { return FreeBuffers() == 50; }));
    }
    ASSERT_FALSE(queue->PeerPaces());
    gated->Close();
    gated->Clear();

    samples.clear();
    for (REFERENCE_TIME t = 10; t < 50; ++t) samples.push_back(Sample(t));
    ASSERT_EQ(queue->ReceiveMultiple(samples.data(), 40, &processed), S_OK);
    ASSERT_TRUE(gated->WaitForHeldUp(1, 10000));
    // All four batches left the queue together.
    EXPECT_EQ(queue->QueuedSamples(), 0);

    switch (c.then) {
      case Then::Open:
        gated->Open();
        ASSERT_TRUE(gated->WaitForSamples(40, 10000));
        break;
      case Then::Flush:
        queue->BeginFlush();
        ASSERT_TRUE(Eventually([&] { return queue->IsIdle() == TRUE; }));
        queue->EndFlush();
        break;
      case Then::End:
        ASSERT_TRUE(DestroyReturns(queue, gated));
        gated->Open();
        break;
    }
    EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 50; }));
    EXPECT_TRUE(Eventually([] { return !COutputQueue::ThreadsStillEnding(); }));
    EXPECT_EQ(gated->EventString(), c.events);
    EXPECT_EQ(gated->CallSizes(), c.callSizes);
    queue.reset();
    gated->Stop();
    gated->Release();
  }
}

TEST_F(OutputQueueTest, TheNextQueueToAPinDeliversOnlyOnceADetachedDeliveryHasEnded) {
  Buffers(6);
  HRESULT hr = S_OK;
  CGatedSink* gated = PausedGatedSink();
  struct Case {
    const char* name;
    bool endWhileWaiting;
    const char* events;
  };
  const Case cases[] = {
      {"waits, then delivers in order", false, "0 1 10 11"},
      // A queue ended while it waits for its turn delivers nothing more.
      {"ended while waiting", true, "0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gated->Close();
    gated->Clear();
    auto first = std::make_unique<COutputQueue>(gated->InputPin(), &hr, FALSE, TRUE, 2, TRUE);
    ASSERT_EQ(hr, S_OK);
    Feed(*first, 0, 2);
    ASSERT_TRUE(gated->WaitForHeldUp(1, 10000));
    ASSERT_TRUE(DestroyReturns(first, gated));

    auto next = std::make_unique<COutputQueue>(gated->InputPin(), &hr, FALSE, TRUE, 2, TRUE);
    ASSERT_EQ(hr, S_OK);
    Feed(*next, 10, 12);
    // Its batch taken, the next queue's thread waits for its turn. One that did not wait
    // would reach the sink while the first delivery is still held there; the pause gives it
    // the chance to show.
    ASSERT_TRUE(Eventually([&] { return next->QueuedSamples() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gated->HeldUp(), 1);
    EXPECT_EQ(gated->Overlaps(), 0);

    if (c.endWhileWaiting) {
      ASSERT_TRUE(DestroyReturns(next, gated)) << "a queue waiting for its turn was waited for";
      // Its thread gives back the batch it took, without delivering it, as soon as it wakes.
      EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 4; }));
      EXPECT_EQ(gated->HeldUp(), 1);
    }
    gated->Open();
    EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 6; }));
    EXPECT_TRUE(Eventually([] { return !COutputQueue::ThreadsStillEnding(); }));
    next.reset();
    EXPECT_EQ(gated->EventString(), c.events);
    EXPECT_EQ(gated->Overlaps(), 0);
  }
  gated->Stop();
  gated->Release();
}

TEST_F(OutputQueueTest, ARefusedDeliveryIsAnsweredUntilTheNextFlush) {
  Buffers(4);
  ASSERT_EQ(sink_->Stop(), S_OK);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 1, FALSE);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(queue.Receive(Sample(0)), S_OK);
  ASSERT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));
  // The stopped sink answered VFW_E_WRONG_STATE; from then on the queue answers it too.
  EXPECT_EQ(queue.Receive(Sample(1)), VFW_E_WRONG_STATE);
  EXPECT_EQ(FreeBuffers(), 4);
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(queue.Receive(Sample(2)), VFW_E_WRONG_STATE);
  queue.BeginFlush();
  queue.EndFlush();
  EXPECT_EQ(queue.Receive(Sample(3)), S_OK);
  ASSERT_TRUE(sink_->WaitForSamples(1, 10000));
  EXPECT_EQ(sink_->EventString(), "beginflush endflush 3");
}

TEST_F(OutputQueueTest, ReceiveMultipleTakesOverEveryReference) {
  Buffers(4);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 2, TRUE);
  ASSERT_EQ(hr, S_OK);
  IMediaSample* samples[3] = {Sample(0), Sample(1), Sample(2)};
  LONG processed = 0;
  EXPECT_EQ(queue.ReceiveMultiple(samples, 3, &processed), S_OK);
  EXPECT_EQ(processed, 3);
  queue.EOS();
  ASSERT_TRUE(sink_->WaitForEndOfStream(10000));
  EXPECT_EQ(sink_->EventString(), "0 1 2 eos");
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{2, 1}));

  queue.BeginFlush();
  IMediaSample* dropped[2] = {Sample(3), Sample(4)};
  EXPECT_EQ(queue.ReceiveMultiple(dropped, 2, &processed), S_FALSE);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(FreeBuffers(), 4);
  queue.EndFlush();
}

TEST_F(OutputQueueTest, ReceiveMultipleOfManySamplesKeepsTheirOrderAndStopsAtTheFirstRefusal) {
  // More samples than the queue takes under one hold of its lock, and more than its list of
  // 50 holds, with a null one late among them: those before it go downstream in order, it and
  // those after it are refused and released.
  constexpr LONG kCount = 150;
  constexpr LONG kNull = 110;
  Buffers(kCount);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, FALSE);
  ASSERT_EQ(hr, S_OK);
  std::vector<IMediaSample*> samples;
  std::string expected;
  for (LONG i = 0; i < kCount; ++i) {
    samples.push_back(i == kNull ? nullptr : Sample(i));
    if (i < kNull) expected += std::to_string(i) + " ";
  }
  LONG processed = 0;
  EXPECT_EQ(queue.ReceiveMultiple(samples.data(), kCount, &processed), E_POINTER);
  EXPECT_EQ(processed, kNull);
  queue.EOS();
  ASSERT_TRUE(sink_->WaitForEndOfStream(10000));
  EXPECT_EQ(sink_->EventString(), expected + "eos");
  EXPECT_EQ(FreeBuffers(), kCount);
}

TEST_F(OutputQueueTest, WithoutAThreadDeliveryHappensOnTheCallersThread) {
  Buffers(8);
  HRESULT hr = S_OK;
  COutputQueue queue(sink_->InputPin(), &hr, FALSE, FALSE, 3, TRUE);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 2);
  EXPECT_EQ(sink_->SampleCount(), 0u);
  Feed(queue, 2, 3);
  // The third sample completed a batch, delivered before Receive returned.
  EXPECT_EQ(sink_->SampleCount(), 3u);
  Feed(queue, 3, 4);
  queue.SendAnyway();
  EXPECT_EQ(sink_->SampleCount(), 4u);
  Feed(queue, 4, 5);
  queue.NewSegment(0, 9, 1.0);
  queue.EOS();
  EXPECT_EQ(sink_->EventString(), "0 1 2 3 4 segment(0,9,1) eos");
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{3, 1, 1}));
  EXPECT_TRUE(queue.IsIdle());
  for (const SinkRecord& record : sink_->Records()) {
    EXPECT_EQ(record.threadId, GetCurrentThreadId());
  }
}

TEST_F(OutputQueueTest, AutomaticModeUsesAThreadForAPinThatMayBlock) {
  Buffers(4);
  HRESULT hr = S_OK;
  // The sink's pin may block (ReceiveCanBlock answers S_OK), so delivery is on a thread
  // of the queue's even though bQueue asks for none.
  COutputQueue queue(sink_->InputPin(), &hr, TRUE, FALSE, 2, TRUE);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 2);
  ASSERT_TRUE(sink_->WaitForSamples(2, 10000));
  EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{2}));
  ASSERT_EQ(sink_->Records().size(), 2u);
  EXPECT_NE(sink_->Records()[0].threadId, GetCurrentThreadId());
}

// A renderer that plays through a clock: the first sample (time 0) starts its clock, and a
// sample stamped far ahead keeps the queue's thread in Receive until a flush or a stop.
class PacedSink {
 public:
  PacedSink() : sink_(new CRealTimeSink(1.0)) {
    sink_->AddRef();
    EXPECT_EQ(sink_->Pause(), S_OK);
  }
  ~PacedSink() {
    sink_->Stop();
    sink_->Release();
  }
  CRealTimeSink* operator->() const { return sink_; }

 private:
  CRealTimeSink* sink_;
};

constexpr REFERENCE_TIME kFarAhead = 10'000'000'000;  // 1000 s

// Receive on a thread of its own, so that the test can see it wait.
class BlockingReceive {
 public:
  BlockingReceive(COutputQueue& queue, IMediaSample* sample)
      : thread_([this, &queue, sample] {
          result_ = queue.Receive(sample);
          returned_ = true;
        }) {}
  ~BlockingReceive() {
    if (thread_.joinable()) thread_.join();
  }
  bool Returned() const { return returned_; }
  HRESULT Join() {
    thread_.join();
    return result_;
  }

 private:
  HRESULT result_ = E_FAIL;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

TEST_F(OutputQueueTest, AtMostTheListSizeWaitsAndAFlushGivesTheWaitingSampleBack) {
  Buffers(10);
  PacedSink paced;
  HRESULT hr = S_OK;
  COutputQueue queue(paced->InputPin(), &hr, FALSE, TRUE, 1, FALSE, 5);
  ASSERT_EQ(hr, S_OK);
  Feed(queue, 0, 1);
  ASSERT_TRUE(paced->WaitForSamples(1, 10000));
  // The thread now waits in the renderer for this one; five more fill the list.
  ASSERT_EQ(queue.Receive(Sample(kFarAhead)), S_OK);
  ASSERT_TRUE(Eventually([&] { return queue.QueuedSamples() == 0; }));
  Feed(queue, kFarAhead + 1, kFarAhead + 6);
  EXPECT_EQ(queue.QueuedSamples(), 5);

  BlockingReceive sixth(queue, Sample(kFarAhead + 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(sixth.Returned()) << "a sixth sample joined a full list";
  EXPECT_EQ(queue.MostQueuedSamples(), 5);

  queue.BeginFlush();
  EXPECT_EQ(sixth.Join(), S_FALSE);
  queue.EndFlush();
  ASSERT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));
  // Every sample came back: the queued, the refused and the one the renderer was playing.
  EXPECT_EQ(FreeBuffers(), 10);
  EXPECT_EQ(queue.MostQueuedSamples(), 5);
}

TEST_F(OutputQueueTest, TheTimeLimitCountsWhatDownstreamHasNotTakenAndTheWakeEventPassesIt) {
  Buffers(10);
  PacedSink paced;
  HRESULT hr = S_OK;
  COutputQueue queue(paced->InputPin(), &hr, FALSE, TRUE, 1, FALSE, 50);
  ASSERT_EQ(hr, S_OK);
  queue.SetTimeLimit(5);
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  queue.SetWakeEvent(wake);
  Feed(queue, 0, 1);
  ASSERT_TRUE(paced->WaitForSamples(1, 10000));
  // Being delivered, [far, far + 1) is not taken yet: four more one-unit samples make the
  // span five units, and the next must wait.
  ASSERT_EQ(queue.Receive(Sample(kFarAhead)), S_OK);
  ASSERT_TRUE(Eventually([&] { return queue.QueuedSamples() == 0; }));
  Feed(queue, kFarAhead + 1, kFarAhead + 5);
  EXPECT_EQ(queue.QueuedSamples(), 4);

  BlockingReceive over(queue, Sample(kFarAhead + 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(over.Returned()) << "the span passed the time limit";
  // A caller with something more urgent to do goes in over the limit; nothing is lost.
  SetEvent(wake);
  EXPECT_EQ(over.Join(), S_OK);
  EXPECT_EQ(queue.QueuedSamples(), 5);

  queue.BeginFlush();
  queue.EndFlush();
  CloseHandle(wake);
  ASSERT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));
  EXPECT_EQ(FreeBuffers(), 10);
}

// With exact batches, a part batch goes once the queue has no room for another sample: the
// sender waits for room that only a delivery can make, so a batch that cannot fill within the
// list size or the time limit would leave both sides waiting for good.
TEST_F(OutputQueueTest, ExactBatchesGoInPartWhenTheLimitsHoldTheSenderBack) {
  struct LimitCase {
    const char* what;
    LONG listSize;
    REFERENCE_TIME timeLimit;
  };
  const LimitCase kCases[] = {
      {"five one-unit samples span the time limit", 50, 5},
      {"five samples fill the list", 5, 0},
  };
  Buffers(30);
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(c.what);
    sink_->Clear();
    HRESULT hr = S_OK;
    COutputQueue queue(sink_->InputPin(), &hr, FALSE, TRUE, 10, TRUE, c.listSize);
    ASSERT_EQ(hr, S_OK);
    queue.SetTimeLimit(c.timeLimit);
    LONG queued = 0;
    std::thread sender([&] {
      for (REFERENCE_TIME t = 0; t < 30; ++t) queued += queue.Receive(Sample(t)) == S_OK;
    });
    const bool arrived = sink_->WaitForSamples(30, 10000);
    // A sender still waiting for room gives its sample back, and the rest are refused.
    if (!arrived) queue.BeginFlush();
    sender.join();
    if (!arrived) {
      ADD_FAILURE() << sink_->SampleCount() << " samples arrived, " << queued << " were queued";
      continue;
    }
    EXPECT_EQ(sink_->CallSizes(), (std::vector<LONG>{5, 5, 5, 5, 5, 5}));
    std::string expected;
    for (int t = 0; t < 30; ++t) expected += (t ? " " : "") + std::to_string(t);
    EXPECT_EQ(sink_->EventString(), expected);
    EXPECT_TRUE(Eventually([&] { return queue.IsIdle() == TRUE; }));
  }
  EXPECT_TRUE(Eventually([&] { return FreeBuffers() == 30; }));
}

TEST_F(OutputQueueTest, APinWithoutMemInputIsRefused) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  TestOutputPin* out = filter->AddOutput(WSTR("Out"), {});
  HRESULT hr = S_OK;
  { COutputQueue queue(out, &hr); }
  EXPECT_EQ(hr, E_NOINTERFACE);
}

}  // namespace
