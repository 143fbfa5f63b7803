// The sinks: what the recording sink keeps of each arrival, the types it accepts, holding
// samples for back-pressure, reading while samples arrive on another thread, and the
// counting sink's figures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dshow/output_queue.h"
#include "platform/graph/counting_sink.h"
#include "platform/graph/recording_sink.h"
#include "tests/platform_dshow_filter/test_filters.h"

namespace {

using namespace testing_filters;

// Polls until `done` holds; false after `timeoutMs`. Only a guard against hanging.
bool Eventually(const std::function<bool()>& done, int timeoutMs = 10000) {
  // steady_clock does not jump when the system time is set, so the wait cannot be cut short or
  // stretched. The condition is tested before the deadline, so it is tried at least once even with
  // a timeout of 0.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A source pin connected to a sink, both paused, with `buffers` buffers of 16 bytes.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { liveObjects_ = CBaseObject::ObjectsActive(); }
  void TearDown() override {
    // out_ is null in tests that never called Start and made their own sinks; there is nothing to
    // stop or disconnect then.
    if (out_ != nullptr) {
      source_->Stop();
      sinkFilter_->Stop();
      // ConnectedTo returns the peer with a reference, hence the Release. Each end is disconnected
      // separately, because Disconnect on one pin does not undo the other pin's side of the
      // connection.
      IPin* peer = nullptr;
      if (SUCCEEDED(out_->ConnectedTo(&peer))) {
        peer->Disconnect();
        peer->Release();
      }
      out_->Disconnect();
    }
    source_.reset();
    if (sinkFilter_ != nullptr) sinkFilter_->Release();
    // Checked last, after the fixture has given up both filters; a sample or pin reference left
    // behind by a test can keep objects alive and fail this.
    EXPECT_EQ(CBaseObject::ObjectsActive(), liveObjects_);
  }

  // The tests pass in a newly made sink and do not release it: the reference taken here is the
  // owning one, and TearDown gives it back. The sink stays valid for the whole test body.
  void Start(CSinkFilter* sink, LONG buffers) {
    sinkFilter_ = sink;
    sinkFilter_->AddRef();
    source_.reset(new TestFilter("source", nullptr));
    out_ = source_->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
    // The buffer count and size have to be set before Connect, during which the two pins agree on
    // their allocator.
    out_->bufferCount = buffers;
    out_->bufferSize = 16;
    ASSERT_EQ(out_->Connect(sink->InputPin(), nullptr), S_OK);
    // Downstream first, so that the sink can already take samples when the source becomes active.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source_->Pause(), S_OK);
  }

  // A sample carrying `bytes`; times, sync point, discontinuity and preroll as given.
  IMediaSample* Sample(std::vector<BYTE> bytes, const REFERENCE_TIME* start = nullptr,
                       const REFERENCE_TIME* stop = nullptr, bool sync = false,
                       bool discontinuity = false, bool preroll = false, bool wait = false) {
    IMediaSample* sample = nullptr;
    // Without wait the call fails at once when all buffers are in use, so a test that miscounts
    // its buffers reports an error and does not hang.
    EXPECT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, wait ? 0 : AM_GBF_NOWAIT),
              S_OK);
    if (sample == nullptr) return nullptr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The callers must stay within the 16 bytes per buffer set in Start; the length is not checked
    // here.
    std::copy(bytes.begin(), bytes.end(), data);
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    // Three cases: without start the sample gets no time at all, with start alone it gets no stop
    // time, and with both it gets the full range. SetTime takes non-const pointers, hence the
    // local copies.
    if (start != nullptr) {
      REFERENCE_TIME s = *start;
      REFERENCE_TIME e = stop != nullptr ? *stop : 0;
      sample->SetTime(&s, stop != nullptr ? &e : nullptr);
    }
    sample->SetSyncPoint(sync);
    sample->SetDiscontinuity(discontinuity);
    sample->SetPreroll(preroll);
    return sample;
  }

  // Delivers a timed one-byte sample and drops the caller's reference.
  HRESULT DeliverTimed(REFERENCE_TIME start) {
    REFERENCE_TIME stop = start + 10;
    IMediaSample* sample = Sample({1}, &start, &stop, true);
    if (sample == nullptr) return E_FAIL;
    HRESULT hr = out_->Deliver(sample);
    // If the sink holds the sample it does so through its own reference, so the buffer stays in
    // use after this Release.
    sample->Release();
    return hr;
  }

  // Takes buffers without waiting until the allocator refuses, and counts them. They are given
  // back only after the loop; released one by one, the same buffer could be handed out again and
  // again. The allocator must be committed, or the result is 0.
  LONG FreeBuffers() {
    std::vector<IMediaSample*> taken;
    IMediaSample* sample = nullptr;
    while (out_->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK) {
      taken.push_back(sample);
    }
    for (IMediaSample* s : taken) s->Release();
    return static_cast<LONG>(taken.size());
  }

  Ref<TestFilter> source_;
  // Belongs to source_, so it must not be used once source_ has been reset.
  TestOutputPin* out_ = nullptr;
  CSinkFilter* sinkFilter_ = nullptr;

 private:
  LONG liveObjects_ = 0;
};

TEST_F(SinkTest, RecordsEachArrivalInOrder) {
  auto* sink = new CRecordingSink();
  Start(sink, 4);
  ASSERT_EQ(out_->DeliverNewSegment(0, 2000000, 1.0), S_OK);
  REFERENCE_TIME t0 = 0, t1 = 200000, t2 = 400000;
  IMediaSample* first = Sample({1, 2, 3}, &t0, &t1, true, true);
  IMediaSample* second = Sample({4}, &t1, &t2, true);
  // An empty sample without times, marked as preroll: it must still count as a sample.
  IMediaSample* untimed = Sample({}, nullptr, nullptr, false, false, true);
  IMediaSample* startOnly = Sample({5, 6}, &t2);
  for (IMediaSample* sample : {first, second, untimed, startOnly}) {
    EXPECT_EQ(out_->Deliver(sample), S_OK);
  }
  // The sink copied the bytes: the buffer may be reused at once.
  BYTE* data = nullptr;
  first->GetPointer(&data);
  // Overwrites the first sample's buffer after delivery. The record is still expected to read 1,
  // 2, 3 below, which it could not if the sink had kept only a pointer.
  data[0] = 0xff;
  for (IMediaSample* sample : {first, second, untimed, startOnly}) sample->Release();
  ASSERT_EQ(out_->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(out_->DeliverEndFlush(), S_OK);
  ASSERT_EQ(out_->DeliverNewSegment(5, 50, 0.5), S_OK);
  ASSERT_EQ(out_->DeliverEndOfStream(), S_OK);

  // A sample is written as its start time, or a dash without one, followed by K for a sync point,
  // D for a discontinuity and P for preroll. The first sample starts at 0 with the first two flags
  // set, which gives 0KD.
  EXPECT_EQ(sink->EventString(),
            "segment(0,2000000,1) 0KD 200000K -P 400000 beginflush endflush "
            "segment(5,50,0.5) eos");
  std::vector<SinkRecord> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].bytes, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(samples[0].length, 3);
  EXPECT_TRUE(samples[0].timeSet);
  EXPECT_EQ(samples[0].stop, 200000);
  // The index counts samples only: this one is the third record, after the segment and the first
  // sample, but has index 1.
  EXPECT_EQ(samples[1].sampleIndex, 1u);
  EXPECT_EQ(samples[2].length, 0);
  EXPECT_TRUE(samples[2].bytes.empty());
  EXPECT_FALSE(samples[2].timeSet);
  EXPECT_TRUE(samples[3].timeSet);
  EXPECT_EQ(samples[3].start, 400000);
  // One entry for each delivery call, holding the number of samples in it; Deliver passes a single
  // sample each time.
  EXPECT_EQ(sink->CallSizes(), (std::vector<LONG>{1, 1, 1, 1}));
  std::vector<SinkRecord> records = sink->Records();
  // Two segments, four samples, the begin and end of the flush and the end of stream make nine;
  // the second segment is therefore at index 7.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[7].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(records[7].segmentStart, 5);
  EXPECT_EQ(records[7].segmentStop, 50);
  EXPECT_EQ(records[7].rate, 0.5);

  sink->Clear();
  EXPECT_EQ(sink->EventString(), "");
  EXPECT_EQ(sink->SampleCount(), 0u);
}

TEST_F(SinkTest, RefusesDeliveryWhileStoppedOrFlushing) {
  auto* sink = new CRecordingSink();
  Start(sink, 2);
  ASSERT_EQ(out_->DeliverBeginFlush(), S_OK);
  // During a flush samples and end of stream are turned away with S_FALSE, which is a success code
  // and not an error.
  EXPECT_EQ(DeliverTimed(0), S_FALSE);
  EXPECT_EQ(out_->DeliverEndOfStream(), S_FALSE);
  ASSERT_EQ(out_->DeliverEndFlush(), S_OK);
  // Fetched before Stop, because stopping the sink decommits the shared allocator and no buffer
  // could be had afterwards.
  IMediaSample* late = Sample({1});
  ASSERT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(out_->Deliver(late), VFW_E_WRONG_STATE);
  late->Release();
  EXPECT_EQ(out_->DeliverEndOfStream(), VFW_E_WRONG_STATE);
  // Refused deliveries leave no trace in the record; only the flush itself is listed.
  EXPECT_EQ(sink->EventString(), "beginflush endflush");
  EXPECT_EQ(sink->EndOfStreamCount(), 0);
}

TEST_F(SinkTest, ReadOnlyFlagIsTheOneGivenToNotifyAllocator) {
  auto* sink = new CRecordingSink();
  Start(sink, 2);
  // Connecting has already called NotifyAllocator, so the flag has a value here, and that value is
  // false.
  ASSERT_TRUE(sink->ReadOnlyFlag().has_value());
  EXPECT_FALSE(*sink->ReadOnlyFlag());
  Ref<IMemInputPin> input;
  ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin,
                                             reinterpret_cast<void**>(input.out())),
            S_OK);
  ASSERT_EQ(input->NotifyAllocator(out_->Allocator(), TRUE), S_OK);
  EXPECT_TRUE(*sink->ReadOnlyFlag());

  Ref<CRecordingSink> fresh(new CRecordingSink());
  // A sink that was never connected has no value, which keeps "not told yet" apart from "told
  // false".
  EXPECT_FALSE(fresh->ReadOnlyFlag().has_value());
}

TEST_F(SinkTest, AcceptsTheChosenTypeOrAny) {
  const AM_MEDIA_TYPE pcm = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  const AM_MEDIA_TYPE otherSub = MakeType(MEDIATYPE_Audio, kSubtypeA, FORMAT_WaveFormatEx);
  const AM_MEDIA_TYPE otherFormat = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None);
  // GUID_NULL stands for any subtype or format type, so this accepts otherSub although neither
  // field is equal; the major type must still match.
  const AM_MEDIA_TYPE anyAudio = MakeType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
  const AM_MEDIA_TYPE stream = MakeType(MEDIATYPE_Stream, GUID_NULL, GUID_NULL);
  struct Case {
    const char* name;
    // A null accepted type makes a sink that takes anything.
    const AM_MEDIA_TYPE* accepted;
    const AM_MEDIA_TYPE* proposed;
    HRESULT answer;
  };
  const Case cases[] = {
      {"same type", &pcm, &pcm, S_OK},
      {"other subtype", &pcm, &otherSub, S_FALSE},
      {"other format type", &pcm, &otherFormat, S_FALSE},
      {"wildcard subtype and format", &anyAudio, &otherSub, S_OK},
      {"wildcard, other major type", &stream, &pcm, S_FALSE},
      {"any", nullptr, &otherFormat, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<CRecordingSink> sink(new CRecordingSink(c.accepted));
    EXPECT_EQ(sink->InputPin()->QueryAccept(c.proposed), c.answer);
  }
  // The chosen type is offered at position 0; a sink for any type offers none.
  Ref<CRecordingSink> chosen(new CRecordingSink(&pcm));
  Ref<IEnumMediaTypes> types;
  ASSERT_EQ(chosen->InputPin()->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  // Two types are asked for and one exists, so the enumerator fills one slot and answers S_FALSE.
  EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_TRUE(MediaTypesMatch(*got[0], pcm));
  // Next allocates the type for the caller, who has to free it.
  DeleteMediaType(got[0]);
  Ref<CRecordingSink> any(new CRecordingSink());
  ASSERT_EQ(any->InputPin()->EnumMediaTypes(types.out()), S_OK);
  EXPECT_EQ(types->Next(1, got, nullptr), S_FALSE);
}

TEST_F(SinkTest, AnswersAsARenderer) {
  Ref<CCountingSink> sink(new CCountingSink());
  Ref<IAMFilterMiscFlags> flags;
  ASSERT_EQ(sink->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(flags.out())),
            S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
  EXPECT_EQ(sink->GetPinCount(), 1);
  // The only pin has index 0, so index 1 is past the end and yields null.
  EXPECT_EQ(sink->GetPin(1), nullptr);
  Ref<IPin> in;
  ASSERT_EQ(sink->FindPin(WSTR("In"), in.out()), S_OK);
  EXPECT_EQ(in.get(), sink->InputPin());
}

TEST_F(SinkTest, HeldSamplesStayOutUntilReleasedInAnyOrder) {
  auto* sink = new CRecordingSink();
  Start(sink, 3);
  sink->HoldSamples();
  // Three samples use up all three buffers, so the source has none left while they are held.
  for (REFERENCE_TIME t : {0, 1, 2}) ASSERT_EQ(DeliverTimed(t), S_OK);
  EXPECT_EQ(sink->HeldSamples(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(FreeBuffers(), 0);

  // The argument is the sample's index, not its place among the held ones: after 1 is released, 0
  // and 2 remain. A second release of 1 and the index 7, which never arrived, both answer false.
  EXPECT_TRUE(sink->ReleaseHeld(1));
  EXPECT_FALSE(sink->ReleaseHeld(1));
  EXPECT_FALSE(sink->ReleaseHeld(7));
  EXPECT_EQ(sink->HeldSamples(), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(FreeBuffers(), 1);

  // Affects only samples that arrive later. Sample 3 takes the one free buffer and is not held, so
  // the count stays at the two from before.
  sink->StopHolding();
  ASSERT_EQ(DeliverTimed(3), S_OK);
  EXPECT_EQ(sink->HeldCount(), 2u);
  EXPECT_EQ(sink->ReleaseAllHeld(), 2u);
  EXPECT_EQ(FreeBuffers(), 3);
  EXPECT_EQ(sink->EventString(), "0K 1K 2K 3K");
}

TEST_F(SinkTest, FlushAndStopLetGoOfHeldSamples) {
  auto* sink = new CRecordingSink();
  Start(sink, 2);
  sink->HoldSamples();
  ASSERT_EQ(DeliverTimed(0), S_OK);
  ASSERT_EQ(out_->DeliverBeginFlush(), S_OK);
  // The samples are let go at the beginning of the flush already, not at its end.
  EXPECT_EQ(sink->HeldCount(), 0u);
  EXPECT_EQ(FreeBuffers(), 2);
  ASSERT_EQ(out_->DeliverEndFlush(), S_OK);
  ASSERT_EQ(DeliverTimed(1), S_OK);
  // The flush drops the held samples but does not switch holding off: the next sample is held
  // again.
  EXPECT_EQ(sink->HeldCount(), 1u);
  ASSERT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(sink->HeldCount(), 0u);
  // Stopping the sink decommitted the allocator it shares with the source.
  ASSERT_EQ(out_->Allocator()->Commit(), S_OK);
  EXPECT_EQ(FreeBuffers(), 2);
}

TEST_F(SinkTest, TimedHoldsAreReleasedByThemselves) {
  auto* sink = new CRecordingSink();
  Start(sink, 2);
  sink->HoldSamples(5);
  // More samples than buffers: each GetDeliveryBuffer waits for a timed hold to end.
  for (int i = 0; i < 6; ++i) {
    REFERENCE_TIME t = i;
    // The last argument makes the call wait for a buffer. With two buffers, the third sample can
    // be had only once an earlier hold has run out.
    IMediaSample* sample = Sample({1}, &t, nullptr, false, false, false, true);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(out_->Deliver(sample), S_OK);
    sample->Release();
  }
  EXPECT_EQ(sink->SampleCount(), 6u);
  // The last holds may still be pending when the loop ends, so the end state is polled for and not
  // checked at once.
  EXPECT_TRUE(Eventually([&] { return sink->HeldCount() == 0 && FreeBuffers() == 2; }));
}

TEST_F(SinkTest, HoldingPutsBackPressureOnAQueuedSource) {
  auto* sink = new CRecordingSink();
  Start(sink, 4);
  sink->HoldSamples();
  HRESULT hr = S_OK;
  // The queue delivers on a thread of its own, in batches of one, so each sample is sent on
  // without waiting for others.
  auto queue = std::make_unique<COutputQueue>(sink->InputPin(), &hr, FALSE, TRUE, 1, FALSE);
  ASSERT_EQ(hr, S_OK);
  // A producer that waits for buffers, as a source's worker does.
  std::thread producer([&] {
    for (REFERENCE_TIME t = 0; t < 8; ++t) {
      IMediaSample* sample = nullptr;
      // Blocks while all four buffers are held. Any result but S_OK ends the thread, so that join
      // cannot wait forever on a decommitted allocator.
      if (out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0) != S_OK) return;
      sample->SetTime(&t, nullptr);
      // There is no Release here: the queue takes over the caller's reference. Otherwise the four
      // buffers would never return and the last four samples could not be sent.
      queue->Receive(sample);
    }
  });
  ASSERT_TRUE(sink->WaitForHeld(4, 10000));
  // Every buffer is held, so the producer cannot have sent a fifth sample.
  EXPECT_EQ(sink->SampleCount(), 4u);
  // Holding ends before the release, because freed buffers go straight to the producer and samples
  // 4 to 7 would otherwise be held in turn.
  sink->StopHolding();
  EXPECT_EQ(sink->ReleaseAllHeld(), 4u);
  producer.join();
  // The producer having ended means only that everything is queued; delivery happens on the
  // queue's thread and has to be waited for.
  ASSERT_TRUE(sink->WaitForSamples(8, 10000));
  queue.reset();
  EXPECT_EQ(sink->EventString(), "0 1 2 3 4 5 6 7");
}

TEST_F(SinkTest, ReadingWhileSamplesArriveOnTheQueueThread) {
  auto* sink = new CRecordingSink();
  Start(sink, 8);
  HRESULT hr = S_OK;
  // Batches of up to three: 500 samples make 166 full batches and two left over, which the end of
  // stream pushes out.
  auto queue = std::make_unique<COutputQueue>(sink->InputPin(), &hr, FALSE, TRUE, 3, FALSE);
  ASSERT_EQ(hr, S_OK);
  const int total = 500;
  std::thread producer([&] {
    queue->NewSegment(0, total, 1.0);
    for (REFERENCE_TIME t = 0; t < total; ++t) {
      IMediaSample* sample = nullptr;
      if (out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0) != S_OK) return;
      REFERENCE_TIME stop = t + 1;
      sample->SetTime(&t, &stop);
      queue->Receive(sample);
    }
    // Goes through the queue as well, so it reaches the sink after every sample.
    queue->EOS();
  });
  size_t seen = 0;
  bool consistent = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each turn waits briefly for the end of stream and then reads. The 30 seconds only keep the
  // loop from running forever if it never comes.
  while (!sink->WaitForEndOfStream(1) && std::chrono::steady_clock::now() < deadline) {
    // Reads race with arrivals; what is read must always be a growing, ordered prefix.
    std::vector<SinkRecord> samples = sink->Samples();
    consistent = consistent && samples.size() >= seen;
    for (size_t i = 0; i < samples.size(); ++i) {
      // Sample i was sent with start time i, so any gap, repeat or swap among the records read
      // shows here.
      consistent = consistent && samples[i].start == static_cast<REFERENCE_TIME>(i);
    }
    seen = samples.size();
    // Formatting reads every record too; under TSan this is the part that would race.
    sink->EventString();
  }
  // The producer uses the queue, so it must have ended before the queue is reset.
  producer.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_EQ(sink->SampleCount(), static_cast<size_t>(total));
  queue.reset();
}

TEST_F(SinkTest, CountingSinkKeepsFigures) {
  auto* sink = new CCountingSink();
  Start(sink, 4);
  ASSERT_EQ(out_->DeliverNewSegment(0, 100, 1.0), S_OK);
  REFERENCE_TIME t0 = 100, t1 = 200, t2 = 300;
  // Chosen so that the figures differ: 2 + 1 + 3 bytes make 6, and the middle sample has neither
  // times nor flags, so only two count as timed and as sync points.
  IMediaSample* samples[] = {Sample({1, 2}, &t0, &t1, true, true), Sample({3}),
                             Sample({4, 5, 6}, &t1, &t2, true)};
  for (IMediaSample* sample : samples) {
    EXPECT_EQ(out_->Deliver(sample), S_OK);
    sample->Release();
  }
  ASSERT_EQ(out_->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(out_->DeliverEndFlush(), S_OK);
  ASSERT_EQ(out_->DeliverEndOfStream(), S_OK);
  SinkFigures figures = sink->Figures();
  EXPECT_EQ(figures.samples, 3);
  EXPECT_EQ(figures.bytes, 6);
  EXPECT_EQ(figures.timedSamples, 2);
  EXPECT_EQ(figures.firstStart, 100);
  // The last timed sample runs from 200 to 300; the untimed one before it must not disturb these
  // values.
  EXPECT_EQ(figures.lastStart, 200);
  EXPECT_EQ(figures.lastStop, 300);
  EXPECT_EQ(figures.syncPoints, 2);
  EXPECT_EQ(figures.discontinuities, 1);
  EXPECT_EQ(figures.newSegments, 1);
  EXPECT_EQ(figures.flushes, 1);
  EXPECT_EQ(figures.endOfStreams, 1);
  // Three samples have already arrived, so even a timeout of 0 succeeds.
  EXPECT_TRUE(sink->WaitForSamples(3, 0));
  sink->Reset();
  EXPECT_EQ(sink->Figures().samples, 0);
}

}  // namespace
