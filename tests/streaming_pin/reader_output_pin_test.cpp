// The reader's output pin: type agreement, its own allocator, segments and discontinuities,
// batching, deactivation and its reference count, against the graph's recording sink.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/gated_sink.h"
#include "platform/graph/recording_sink.h"
#include "tests/streaming_pin/fake_reader_filter.h"

namespace {

// Only to keep a broken build from hanging; nothing is timed.
constexpr DWORD kWaitMs = 20000;

// Polls until `done` holds or kWaitMs pass; false on the time-out.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// {8E2F9A11-3B7C-4D21-A5E0-6F1B2C3D4E5F}
NORVANE_DEFINE_GUID(kTestSubtype, 0x8e2f9a11, 0x3b7c, 0x4d21, 0xa5, 0xe0, 0x6f, 0x1b, 0x2c, 0x3d,
                    0x4e, 0x5f);
// {8E2F9A12-3B7C-4D21-A5E0-6F1B2C3D4E5F}
NORVANE_DEFINE_GUID(kOtherGuid, 0x8e2f9a12, 0x3b7c, 0x4d21, 0xa5, 0xe0, 0x6f, 0x1b, 0x2c, 0x3d,
                    0x4e, 0x5f);

// An audio type over a format block that the test owns.
struct TestType {
  explicit TestType(DWORD sampleRate, const GUID& subtype = kTestSubtype) {
    format.wFormatTag = 0xFF;
    format.nChannels = 1;
    format.nSamplesPerSec = sampleRate;
    format.nAvgBytesPerSec = 1600;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 0;
    format.cbSize = 0;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = subtype;
    type.bFixedSizeSamples = FALSE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = 0;
    type.formattype = FORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    type.cbFormat = sizeof(format);
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
  }
  TestType(const TestType&) = delete;
  TestType& operator=(const TestType&) = delete;

  WAVEFORMATEX format = {};
  AM_MEDIA_TYPE type = {};
};

DWORD SampleRateOf(const AM_MEDIA_TYPE& type) {
  if (type.cbFormat < sizeof(WAVEFORMATEX) || type.pbFormat == nullptr) return 0;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nSamplesPerSec;
}

std::string Segment(REFERENCE_TIME start, REFERENCE_TIME stop, const char* rate) {
  return "segment(" + std::to_string(start) + "," + std::to_string(stop) + "," + rate + ")";
}

// Regions taken from the sequential allocator by hand, as the worker would, so that frames
// can be laid into the window and delivered from the test thread.
class ManualWindow {
 public:
  explicit ManualWindow(CSequentialAllocator* allocator) : allocator(allocator) {
    EXPECT_EQ(allocator->Commit(), S_OK);
  }
  ~ManualWindow() {
    allocator->DiscardWindow();
    allocator->Decommit();
  }
  ManualWindow(const ManualWindow&) = delete;
  ManualWindow& operator=(const ManualWindow&) = delete;

  // Appends the next region and answers the start of the window.
  BYTE* Grow() {
    IMediaSample* region = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&region, nullptr, nullptr, 0), S_OK);
    if (region == nullptr) return nullptr;
    allocator->AppendBuffer(region);
    region->Release();
    return allocator->GetWindow(nullptr);
  }
  // Appends regions until the window holds at least `bytes`; answers its start.
  BYTE* GrowTo(LONG bytes) {
    LONG length = 0;
    while (allocator->GetWindow(&length) == nullptr || length < bytes) {
      if (Grow() == nullptr) return nullptr;
    }
    return allocator->GetWindow(nullptr);
  }
  void Discard() { allocator->DiscardWindow(); }

 private:
  CSequentialAllocator* allocator;
};

class ReaderOutputPinTest : public testing::Test {
 protected:
  static constexpr LONG kFrame = 100;
  static constexpr REFERENCE_TIME kFrameTime = 200000;

  void SetUp() override {
    reader = FakeReaderFilter::Create(FakeScript{}, &offered.type);
    ASSERT_NE(reader, nullptr);
    HRESULT hr = S_OK;
    sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(graph.AddFilter(reader, WSTR("reader")), S_OK);
    ASSERT_EQ(graph.AddFilter(sink, WSTR("sink")), S_OK);
  }

  void TearDown() override {
    if (reader != nullptr && Pin()->OutputQueue() != nullptr) Pin()->Inactive();
    if (sink != nullptr) sink->Release();
    if (reader != nullptr) reader->Release();
  }

  CReaderOutputPin* Pin() { return reader->Pin(); }

  HRESULT Connect(const AM_MEDIA_TYPE* type = nullptr) {
    return graph.ConnectDirect(reader->OutputPin(), sink->InputPin(), type);
  }

  // The pin made active by hand, with the worker left idle, and the sink ready to receive.
  void Activate() {
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(Pin()->Active(), S_OK);
    ASSERT_NE(Pin()->OutputQueue(), nullptr);
  }

  // Lays frame `index` at `at` and hands it to the pin's frame sink.
  HRESULT Deliver(BYTE* at, int index, REFERENCE_TIME start) {
    for (LONG i = 0; i < kFrame; ++i) at[i] = FrameByte(index, i);
    return Pin()->FrameSink()->DeliverFrame(at, kFrame, start, start + kFrameTime, TRUE, FALSE);
  }

  TestType offered{8000};
  CFilterGraph graph;
  FakeReaderFilter* reader = nullptr;
  CRecordingSink* sink = nullptr;
};

TEST_F(ReaderOutputPinTest, ConnectsOnMajorTypeSubtypeAndFormatTypeAlone) {
  struct Case {
    const char* name;
    GUID major;
    GUID sub;
    GUID format;
    bool accepted;
  };
  const Case cases[] = {
      {"same GUIDs, other format block", MEDIATYPE_Audio, kTestSubtype, FORMAT_WaveFormatEx, true},
      {"other major type", MEDIATYPE_Stream, kTestSubtype, FORMAT_WaveFormatEx, false},
      {"other subtype", MEDIATYPE_Audio, kOtherGuid, FORMAT_WaveFormatEx, false},
      {"other format type", MEDIATYPE_Audio, kTestSubtype, kOtherGuid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestType proposed(44100);
    proposed.type.majortype = c.major;
    proposed.type.subtype = c.sub;
    proposed.type.formattype = c.format;
    EXPECT_EQ(static_cast<IPin*>(Pin())->QueryAccept(&proposed.type), c.accepted ? S_OK : S_FALSE);

    const HRESULT hr = Connect(&proposed.type);
    if (!c.accepted) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_FALSE(Pin()->IsConnected());
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    AM_MEDIA_TYPE agreed = {};
    ASSERT_EQ(static_cast<IPin*>(Pin())->ConnectionMediaType(&agreed), S_OK);
    // The connection carries the proposed block, not the offered one.
    EXPECT_EQ(SampleRateOf(agreed), 44100u);
    FreeMediaType(agreed);
    // Samples point into the reader's memory: the sink must not write into them.
    EXPECT_EQ(sink->ReadOnlyFlag(), std::optional<bool>(true));
    ASSERT_EQ(graph.Disconnect(reader->OutputPin()), S_OK);
    ASSERT_EQ(graph.Disconnect(sink->InputPin()), S_OK);
  }
}

TEST_F(ReaderOutputPinTest, ConnectingWithoutATypeUsesTheOfferedOne) {
  ASSERT_EQ(Connect(), S_OK);
  AM_MEDIA_TYPE agreed = {};
  ASSERT_EQ(static_cast<IPin*>(Pin())->ConnectionMediaType(&agreed), S_OK);
  EXPECT_TRUE(MediaTypesMatch(agreed, offered.type));
  EXPECT_EQ(SampleRateOf(agreed), 8000u);
  FreeMediaType(agreed);
}

TEST_F(ReaderOutputPinTest, OffersCopiesOfItsTypesInTheOrderAdded) {
  TestType second(16000, kOtherGuid);
  ASSERT_EQ(Pin()->FrameSink()->AddMediaType(&second.type), S_OK);
  // The pin keeps copies: changing the caller's block afterwards changes nothing.
  second.format.nSamplesPerSec = 1;

  struct Case {
    int position;
    HRESULT result;
    DWORD sampleRate;
  };
  const Case cases[] = {
      {-1, VFW_S_NO_MORE_ITEMS, 0},
      {0, S_OK, 8000},
      {1, S_OK, 16000},
      {2, VFW_S_NO_MORE_ITEMS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    AM_MEDIA_TYPE type = {};
    ASSERT_EQ(Pin()->GetMediaType(c.position, &type), c.result);
    EXPECT_EQ(SampleRateOf(type), c.sampleRate);
    if (c.result == S_OK) {
      EXPECT_NE(type.pbFormat, offered.type.pbFormat);
    }
    FreeMediaType(type);
  }

  // The framework's enumerator walks the same list.
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(static_cast<IPin*>(Pin())->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* fetched[3] = {};
  ULONG count = 0;
  EXPECT_EQ(types->Next(3, fetched, &count), S_FALSE);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(IsEqualGUID(fetched[0]->subtype, kTestSubtype));
  EXPECT_TRUE(IsEqualGUID(fetched[1]->subtype, kOtherGuid));
  for (ULONG i = 0; i < count; ++i) DeleteMediaType(fetched[i]);
  types->Release();
}

// A peer that takes only a later type: the connection falls through to it and keeps it, and
// the frames reach the peer as they were laid into the window.
TEST_F(ReaderOutputPinTest, APeerTakingOnlyTheSecondTypeConnectsWithItAndGetsTheFrames) {
  TestType second(16000, kOtherGuid);
  ASSERT_EQ(Pin()->FrameSink()->AddMediaType(&second.type), S_OK);
  TestType wanted(0, kOtherGuid);
  HRESULT hr = S_OK;
  auto* picky = new CRecordingSink(&wanted.type, &hr);
  picky->AddRef();
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(graph.AddFilter(picky, WSTR("picky")), S_OK);
  ASSERT_EQ(graph.ConnectDirect(reader->OutputPin(), picky->InputPin(), nullptr), S_OK);

  for (IPin* end : {static_cast<IPin*>(Pin()), picky->InputPin()}) {
    AM_MEDIA_TYPE agreed = {};
    ASSERT_EQ(end->ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(IsEqualGUID(agreed.subtype, kOtherGuid));
    EXPECT_EQ(SampleRateOf(agreed), 16000u);  // the offered block
    FreeMediaType(agreed);
  }

  ASSERT_EQ(picky->Pause(), S_OK);
  ASSERT_EQ(Pin()->Active(), S_OK);
  {
    ManualWindow window(reader->SequentialAllocator());
    BYTE* at = window.Grow();
    ASSERT_NE(at, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Deliver(at + i * kFrame, i, i * kFrameTime), S_OK);
    Pin()->OutputQueue()->SendAnyway();
    ASSERT_TRUE(picky->WaitForSamples(3, kWaitMs));
    const std::vector<SinkRecord> samples = picky->Samples();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(FrameBytesMatch(i, samples[i].bytes.data(), samples[i].length)) << i;
      EXPECT_EQ(samples[i].length, kFrame);
    }
  }
  ASSERT_EQ(Pin()->Inactive(), S_OK);
  ASSERT_EQ(picky->Stop(), S_OK);
  ASSERT_EQ(graph.Disconnect(reader->OutputPin()), S_OK);
  ASSERT_EQ(graph.Disconnect(picky->InputPin()), S_OK);
  picky->Release();
}

TEST_F(ReaderOutputPinTest, FirstFrameOfEverySegmentFollowsANewSegmentAndIsDiscontinuous) {
  ASSERT_EQ(Connect(), S_OK);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(static_cast<IPin*>(Pin())->QueryInterface(IID_IMediaSeeking,
                                                      reinterpret_cast<void**>(&seeking)),
            S_OK);
  ASSERT_EQ(seeking->SetRate(1.5), S_OK);
  seeking->Release();
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();

  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Deliver(at + i * kFrame, i, i * kFrameTime), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(3, kWaitMs));
  std::string expected = Segment(0, duration, "1.5") + " 0KD 200000K 400000K";
  EXPECT_EQ(sink->EventString(), expected);

  // After a flush the next frame starts a segment at the position the seek left.
  EXPECT_EQ(Pin()->DeliverBeginFlush(), S_OK);
  EXPECT_EQ(Pin()->DeliverEndFlush(), S_OK);
  Pin()->Seeking()->SetCurrentPosition(30000000);
  for (int i = 3; i < 5; ++i) {
    ASSERT_EQ(Deliver(at + i * kFrame, i, (i - 3) * kFrameTime), S_OK);
  }
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(5, kWaitMs));
  expected += " beginflush endflush " + Segment(30000000, duration, "1.5") + " 0KD 200000K";
  EXPECT_EQ(sink->EventString(), expected);

  const std::vector<SinkRecord> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].length, kFrame);
    EXPECT_TRUE(FrameBytesMatch(i, samples[i].bytes.data(), kFrame));
    EXPECT_FALSE(samples[i].preroll);
  }
}

// A frame the worker delivers while a seek flushes is refused, and with it its segment: none
// reaches the sink between the begin and the end of the flush, and the first frame after the
// flush starts the segment of the new position.
TEST_F(ReaderOutputPinTest, NoSegmentGoesDownstreamDuringAFlush) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);

  ASSERT_EQ(Pin()->DeliverBeginFlush(), S_OK);
  EXPECT_EQ(Deliver(at, 0, 0), S_FALSE);
  // An end of stream during the flush carries no segment either.
  EXPECT_EQ(Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(PollUntil([&] { return Pin()->OutputQueue()->IsIdle() != FALSE; }, kWaitMs));
  EXPECT_EQ(sink->EventString(), "beginflush");

  ASSERT_EQ(Pin()->DeliverEndFlush(), S_OK);
  Pin()->Seeking()->SetCurrentPosition(20000000);
  ASSERT_EQ(Deliver(at + kFrame, 1, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(1, kWaitMs));
  EXPECT_EQ(sink->EventString(), "beginflush endflush " + Segment(20000000, duration, "1") + " 0KD");
  EXPECT_TRUE(FrameBytesMatch(1, sink->Samples()[0].bytes.data(), kFrame));
}

// A stream that ends before any frame went out (a seek to its end, a stop before its start)
// still tells the sink its segment, then the end.
TEST_F(ReaderOutputPinTest, AnEndOfStreamWithoutFramesFollowsThePendingSegment) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  Pin()->Seeking()->SetCurrentPosition(duration);
  EXPECT_EQ(Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(sink->EventString(), Segment(duration, duration, "1") + " eos");
  // The segment went out once.
  EXPECT_EQ(Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(kWaitMs, 2));
  EXPECT_EQ(sink->EventString(), Segment(duration, duration, "1") + " eos eos");
}

TEST_F(ReaderOutputPinTest, AFrameAfterAGapTheReaderMarkedIsDiscontinuous) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  IFrameSink* frames = Pin()->FrameSink();
  ASSERT_EQ(Deliver(at, 0, 0), S_OK);
  ASSERT_EQ(Deliver(at + kFrame, 1, kFrameTime), S_OK);
  // Bytes skipped: only the next frame carries the mark, and a mark made twice is one mark.
  frames->MarkDiscontinuity();
  frames->MarkDiscontinuity();
  ASSERT_EQ(Deliver(at + 2 * kFrame, 2, 2 * kFrameTime), S_OK);
  ASSERT_EQ(Deliver(at + 3 * kFrame, 3, 3 * kFrameTime), S_OK);
  // A mark before a frame that cannot be wrapped stays for the frame that goes out.
  frames->MarkDiscontinuity();
  LONG length = 0;
  reader->SequentialAllocator()->GetWindow(&length);
  EXPECT_EQ(Deliver(at + length - kFrame / 2, 4, 4 * kFrameTime), E_OUTOFMEMORY);
  ASSERT_EQ(Deliver(at + 4 * kFrame, 5, 5 * kFrameTime), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(5, kWaitMs));
  EXPECT_EQ(sink->EventString(),
            Segment(0, duration, "1") + " 0KD 200000K 400000KD 600000K 1000000KD");
}

TEST_F(ReaderOutputPinTest, ActivationAfterAStopStartsASegmentAtZero) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  Pin()->Seeking()->SetCurrentPosition(50000000);
  ASSERT_EQ(Deliver(at, 0, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(1, kWaitMs));

  ASSERT_EQ(Pin()->Inactive(), S_OK);
  EXPECT_EQ(Pin()->OutputQueue(), nullptr);
  EXPECT_EQ(Pin()->Seeking()->CurrentPosition(), 0);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(static_cast<IPin*>(Pin())->QueryInterface(IID_IMediaSeeking,
                                                      reinterpret_cast<void**>(&seeking)),
            S_OK);
  LONGLONG current = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);
  seeking->Release();

  ASSERT_EQ(Pin()->Active(), S_OK);
  ASSERT_EQ(Deliver(at + kFrame, 1, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(2, kWaitMs));
  EXPECT_EQ(sink->EventString(),
            Segment(50000000, duration, "1") + " 0KD " + Segment(0, duration, "1") + " 0KD");
}

// A renderer keeps a batch while it plays it: deactivation does not wait for that, the frame
// keeps its region until the sink lets go, and the next activation's segment follows it.
TEST_F(ReaderOutputPinTest, DeactivationLeavesADeliveryTheSinkHoldsAndTheNextSegmentFollowsIt) {
  HRESULT hr = S_OK;
  CGatedSink* gated = new CGatedSink(nullptr, &hr);
  gated->AddRef();
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(graph.AddFilter(gated, WSTR("gated")), S_OK);
  ASSERT_EQ(graph.ConnectDirect(reader->OutputPin(), gated->InputPin(), nullptr), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  ASSERT_EQ(gated->Pause(), S_OK);
  ASSERT_EQ(Pin()->Active(), S_OK);
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  ASSERT_EQ(Deliver(at, 0, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(gated->WaitForHeldUp(1, kWaitMs));

  std::future<HRESULT> inactive = std::async(std::launch::async, [&] { return Pin()->Inactive(); });
  const bool returned = inactive.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  if (!returned) gated->Open();
  ASSERT_TRUE(returned) << "deactivation waited for the sink";
  EXPECT_EQ(inactive.get(), S_OK);
  EXPECT_EQ(gated->HeldUp(), 1);
  window.Discard();
  EXPECT_FALSE(reader->SequentialAllocator()->IsRegionFree(0)) << "the held frame lost its region";

  ASSERT_EQ(Pin()->Active(), S_OK);
  BYTE* next = window.Grow();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(Deliver(next, 1, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  gated->Open();
  ASSERT_TRUE(gated->WaitForSamples(2, kWaitMs));
  EXPECT_EQ(gated->EventString(),
            Segment(0, duration, "1") + " 0KD " + Segment(0, duration, "1") + " 0KD");
  EXPECT_EQ(gated->Overlaps(), 0);
  EXPECT_TRUE(FrameBytesMatch(0, gated->Samples()[0].bytes.data(), kFrame));
  EXPECT_TRUE(FrameBytesMatch(1, gated->Samples()[1].bytes.data(), kFrame));
  window.Discard();
  EXPECT_TRUE(WaitFor([&] { return reader->SequentialAllocator()->IsRegionFree(0); }));

  ASSERT_EQ(Pin()->Inactive(), S_OK);
  ASSERT_EQ(gated->Stop(), S_OK);
  ASSERT_EQ(graph.RemoveFilter(gated), S_OK);
  EXPECT_TRUE(WaitFor([] { return !COutputQueue::ThreadsStillEnding(); }));
  gated->Release();
}

TEST_F(ReaderOutputPinTest, FailedDeactivationKeepsThePosition) {
  // Unconnected, the pin has no allocator, so the framework step fails.
  Pin()->Seeking()->SetCurrentPosition(50000000);
  EXPECT_EQ(Pin()->Inactive(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(Pin()->Seeking()->CurrentPosition(), 50000000);
  EXPECT_EQ(Pin()->Active(), S_FALSE);
}

TEST_F(ReaderOutputPinTest, FramesThatCannotGoDownstreamHoldNoRegion) {
  struct Case {
    const char* name;
    bool connect;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unconnected", false, S_FALSE},
      {"connected but inactive", true, VFW_E_WRONG_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connect) {
      ASSERT_EQ(Connect(), S_OK);
    }
    ManualWindow window(reader->SequentialAllocator());
    BYTE* at = window.Grow();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(Deliver(at, 0, 0), c.expected);
    window.Discard();
    EXPECT_TRUE(reader->SequentialAllocator()->IsRegionFree(0));
  }
  EXPECT_EQ(sink->SampleCount(), 0u);
}

TEST_F(ReaderOutputPinTest, ADeliveredFrameHoldsItsRegionUntilTheSinkLetsGo) {
  ASSERT_EQ(Connect(), S_OK);
  Activate();
  sink->HoldSamples();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  ASSERT_EQ(Deliver(at, 0, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForHeld(1, kWaitMs));

  window.Discard();
  EXPECT_FALSE(reader->SequentialAllocator()->IsRegionFree(0));
  EXPECT_EQ(sink->ReleaseAllHeld(), 1u);
  // The queue's thread drops its own reference once the delivery call has returned, which
  // may be just after the sink took its hold.
  EXPECT_TRUE(WaitFor([&] { return reader->SequentialAllocator()->IsRegionFree(0); }));
}

TEST_F(ReaderOutputPinTest, AFrameThatCannotBeWrappedIsNotDelivered) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  LONG length = 0;
  reader->SequentialAllocator()->GetWindow(&length);

  // Runs past the end of the window: no sample can be made over it.
  EXPECT_EQ(Deliver(at + length - kFrame / 2, 0, 0), E_OUTOFMEMORY);
  // The segment is still pending for the next frame that goes out.
  ASSERT_EQ(Deliver(at, 1, 0), S_OK);
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(1, kWaitMs));
  EXPECT_EQ(sink->EventString(), Segment(0, duration, "1") + " 0KD");
  EXPECT_TRUE(FrameBytesMatch(1, sink->Samples()[0].bytes.data(), kFrame));
}

TEST_F(ReaderOutputPinTest, SamplesReachTheSinkInBatchesOfTen) {
  ASSERT_EQ(Connect(), S_OK);
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Deliver(at + i * kFrame, i, i * kFrameTime), S_OK);

  // Only whole batches leave until the filter says to send what is held.
  ASSERT_TRUE(sink->WaitForSamples(20, kWaitMs));
  EXPECT_EQ(sink->CallSizes(), (std::vector<LONG>{10, 10}));
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(25, kWaitMs));
  EXPECT_EQ(sink->CallSizes(), (std::vector<LONG>{10, 10, 5}));
}

// A buffer's frames delivered under one hold of the delivery lock go out as they would one
// by one: the segment first, then the frames in order and in batches. A flush begun on another
// thread meanwhile waits for the release, and none of the frames held back reaches the sink
// behind its beginning.
TEST_F(ReaderOutputPinTest, FramesDeliveredUnderAHoldGoOutInOrderAndAFlushWaitsForTheRelease) {
  ASSERT_EQ(Connect(), S_OK);
  const REFERENCE_TIME duration = Pin()->Seeking()->Duration();
  Activate();
  // Two frames more than the pin gathers before it hands them to the queue.
  const int held = static_cast<int>(CReaderOutputPin::kGatheredSamples) + 2;
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.GrowTo((held + 3) * kFrame);
  ASSERT_NE(at, nullptr);

  Pin()->HoldDeliveries();
  for (int i = 0; i < held; ++i) ASSERT_EQ(Deliver(at + i * kFrame, i, i * kFrameTime), S_OK);
  // The first batch at least has gone to the queue already: the pin hands what it gathers
  // over a batch at a time to a peer that paces its samples, and several batches at once
  // (here the first forty) to one that takes them at once.
  ASSERT_TRUE(sink->WaitForSamples(10, kWaitMs));
  Pin()->ReleaseDeliveries();
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(held, kWaitMs));
  std::vector<LONG> sizes(static_cast<size_t>(held / 10), 10);
  sizes.push_back(2);
  EXPECT_EQ(sink->CallSizes(), sizes);
  std::string expected = Segment(0, duration, "1") + " 0KD";
  for (int i = 1; i < held; ++i) expected += " " + std::to_string(i * kFrameTime) + "K";
  EXPECT_EQ(sink->EventString(), expected);

  Pin()->HoldDeliveries();
  ASSERT_EQ(Deliver(at + held * kFrame, held, held * kFrameTime), S_OK);
  std::atomic<bool> flushBegun{false};
  std::thread flusher([&] {
    EXPECT_EQ(Pin()->DeliverBeginFlush(), S_OK);
    flushBegun = true;
  });
  // The queue passes the flush on at once; the pin's part waits for the hold to end.
  EXPECT_TRUE(PollUntil([&] { return sink->EventString() == expected + " beginflush"; }, kWaitMs));
  EXPECT_FALSE(flushBegun);
  ASSERT_EQ(Deliver(at + (held + 1) * kFrame, held + 1, (held + 1) * kFrameTime), S_OK);
  Pin()->ReleaseDeliveries();
  flusher.join();
  EXPECT_TRUE(flushBegun);
  ASSERT_EQ(Pin()->DeliverEndFlush(), S_OK);

  Pin()->Seeking()->SetCurrentPosition(20000000);
  Pin()->HoldDeliveries();
  ASSERT_EQ(Deliver(at + (held + 2) * kFrame, held + 2, 0), S_OK);
  Pin()->ReleaseDeliveries();
  Pin()->OutputQueue()->SendAnyway();
  ASSERT_TRUE(sink->WaitForSamples(held + 1, kWaitMs));
  EXPECT_EQ(sink->EventString(), expected + " beginflush endflush " +
                                     Segment(20000000, duration, "1") + " 0KD");
  const std::vector<SinkRecord> samples = sink->Samples();
  ASSERT_EQ(samples.size(), static_cast<size_t>(held + 1));
  EXPECT_TRUE(FrameBytesMatch(held + 2, samples[held].bytes.data(), kFrame));
}

TEST_F(ReaderOutputPinTest, EndOfStreamAndFlushesGoThroughTheQueueInOrder) {
  ASSERT_EQ(Connect(), S_OK);
  // Without a queue there is nothing to pass them to.
  EXPECT_EQ(Pin()->DeliverEndOfStream(), VFW_E_WRONG_STATE);
  Activate();
  ManualWindow window(reader->SequentialAllocator());
  BYTE* at = window.Grow();
  ASSERT_NE(at, nullptr);
  ASSERT_EQ(Deliver(at, 0, 0), S_OK);
  ASSERT_EQ(Deliver(at + kFrame, 1, kFrameTime), S_OK);
  // The end of stream ends the partial batch before it.
  EXPECT_EQ(Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(kWaitMs));
  const std::string events = sink->EventString();
  EXPECT_EQ(events.substr(events.find(' ') + 1), "0KD 200000K eos");
}

// A stand-in downstream pin that records what the pin tells it about the allocator.
class AllocatorProbe : public IMemInputPin {
 public:
  explicit AllocatorProbe(HRESULT answer) : answer(answer) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemInputPin)) {
      *ppv = static_cast<IMemInputPin*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
    notifiedReadOnly = readOnly;
    allocator->GetProperties(&properties);
    return answer;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  HRESULT answer;
  BOOL notifiedReadOnly = FALSE;
  ALLOCATOR_PROPERTIES properties = {};
};

TEST_F(ReaderOutputPinTest, DecidesOnItsOwnReadOnlyAllocatorAndDropsItOnRefusal) {
  for (HRESULT answer : {S_OK, E_FAIL}) {
    SCOPED_TRACE(answer);
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    AllocatorProbe probe(answer);
    IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
    EXPECT_EQ(Pin()->DecideAllocator(&probe, &allocator), answer);
    EXPECT_TRUE(probe.notifiedReadOnly);
    EXPECT_EQ(probe.properties.cBuffers, 100);
    EXPECT_EQ(probe.properties.cbBuffer, 65536);
    EXPECT_EQ(probe.properties.cbAlign, 1);
    EXPECT_EQ(probe.properties.cbPrefix, 0);
    if (answer == S_OK) {
      ASSERT_NE(allocator, nullptr);
      EXPECT_EQ(allocator->Release(), 0u);
    } else {
      EXPECT_EQ(allocator, nullptr);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
  }
}

TEST_F(ReaderOutputPinTest, EveryInterfaceCountsOnThePinsOwnReference) {
  IPin* pin = reader->OutputPin();
  const ULONG pinBase = pin->AddRef();
  pin->Release();
  const ULONG filterBase = reader->AddRef();
  reader->Release();

  IUnknown* identity = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const GUID* iid : {&IID_IPin, &IID_IQualityControl, &IID_IMediaSeeking, &IID_IUnknown}) {
    IUnknown* part = nullptr;
    ASSERT_EQ(pin->QueryInterface(*iid, reinterpret_cast<void**>(&part)), S_OK);
    // identity and part each hold one reference on the pin.
    EXPECT_EQ(part->AddRef(), pinBase + 2);
    EXPECT_EQ(pin->Release(), pinBase + 1);
    IUnknown* back = nullptr;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    back->Release();
    part->Release();
  }
  identity->Release();
  EXPECT_EQ(reader->AddRef(), filterBase);
  reader->Release();

  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  IPin* again = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, pin);
  again->Release();
  seeking->Release();

  ULONG count = 0;
  EXPECT_EQ(pin->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
}

TEST_F(ReaderOutputPinTest, APinDiesWithItsLastReferenceWhicheverInterfaceHeldIt) {
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  auto* extra = new CReaderOutputPin(reader, &hr, WSTR("Extra"));
  ASSERT_EQ(hr, S_OK);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(static_cast<IPin*>(extra)->QueryInterface(IID_IMediaSeeking,
                                                      reinterpret_cast<void**>(&seeking)),
            S_OK);
  EXPECT_GT(CBaseObject::ObjectsActive(), objectsBefore);
  EXPECT_EQ(seeking->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
