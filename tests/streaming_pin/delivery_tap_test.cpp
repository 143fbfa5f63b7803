// The tap in front of the downstream pin: what counts as taken by the peer, for which segment,
// and that every call reaches the peer unchanged.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/dshow/allocator.h"
#include "streaming/delivery_tap.h"

namespace {

constexpr REFERENCE_TIME kFrame = 200000;

// A downstream pin that answers ReceiveMultiple as told, and can hold a call until released.
class ScriptedPeer final : public IPin, public IMemInputPin {
 public:
  HRESULT answer = S_OK;
  LONG processed = -1;  // -1: leaves the count as the caller set it
  std::promise<void> entered;
  std::shared_future<void> release;  // when valid, a call waits for it
  LONG segments = 0;
  LONG samples = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMemInputPin)) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else if (IsEqualIID(riid, IID_IPin) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Lives on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return answer; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
    ++segments;
    return S_OK;
  }

  STDMETHODIMP GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    LONG done = 0;
    return ReceiveMultiple(&sample, 1, &done);
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample**, LONG n, LONG* done) override {
    if (release.valid()) {
      entered.set_value();
      release.wait();
    }
    samples += n;
    if (processed >= 0) *done = processed;
    return answer;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
};

class DeliveryTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    allocator = new CMemAllocator("tap test", nullptr, &hr);
    allocator->AddRef();
    ALLOCATOR_PROPERTIES request = {10, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    for (IMediaSample*& sample : batch) {
      ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    ASSERT_EQ(CDeliveryTap::Create(&peer, &tap), S_OK);
  }
  void TearDown() override {
    if (tap != nullptr) tap->Release();
    for (IMediaSample* sample : batch) {
      if (sample != nullptr) sample->Release();
    }
    allocator->Decommit();
    allocator->Release();
  }
  // Times the batch as frames `first` on of a segment, one frame each.
  void TimeBatch(LONG first) {
    for (LONG i = 0; i < 10; ++i) {
      REFERENCE_TIME start = (first + i) * kFrame;
      REFERENCE_TIME stop = start + kFrame;
      batch[static_cast<size_t>(i)]->SetTime(&start, &stop);
    }
  }
  HRESULT Deliver(LONG* processed) {
    return tap->ReceiveMultiple(batch.data(), 10, processed);
  }

  ScriptedPeer peer;
  CMemAllocator* allocator = nullptr;
  std::vector<IMediaSample*> batch = std::vector<IMediaSample*>(10, nullptr);
  CDeliveryTap* tap = nullptr;
};

TEST_F(DeliveryTapTest, APeerTakesAllOfACallItAcceptsAndOtherwiseWhatItSaysItProcessed) {
  struct Case {
    const char* what;
    HRESULT answer;
    LONG processed;
    bool taken;
    LONG lastTaken;  // of the second batch, frames 10 to 19
  };
  const Case cases[] = {
      {"accepted, uncounted", S_OK, -1, true, 19},
      {"accepted, counted", S_OK, 10, true, 19},
      {"accepted, counted short", S_OK, 3, true, 19},
      {"refused part way", S_FALSE, 4, true, 13},
      {"refused at the first", VFW_E_WRONG_STATE, 0, false, 0},
      {"failed, counting more than it was given", E_FAIL, 99, true, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tap->SegmentQueued();
    ASSERT_EQ(tap->NewSegment(0, 0, 1.0), S_OK);
    TimeBatch(10);
    peer.answer = c.answer;
    peer.processed = c.processed;
    LONG processed = 0;
    EXPECT_EQ(Deliver(&processed), c.answer) << "the answer is the peer's";
    const CDeliveryTap::Progress progress = tap->LastSegmentProgress();
    EXPECT_EQ(progress.sampleTaken, c.taken);
    if (c.taken) {
      EXPECT_EQ(progress.stop, (c.lastTaken + 1) * kFrame);
    }
    EXPECT_FALSE(progress.endTaken);
  }
  EXPECT_EQ(peer.segments, 6);
  EXPECT_EQ(peer.samples, 60);
}

TEST_F(DeliveryTapTest, WhatIsTakenBelongsToTheLastSegmentOnceItHasReachedThePeer) {
  LONG processed = 0;
  tap->SegmentQueued();
  ASSERT_EQ(tap->NewSegment(0, 0, 1.0), S_OK);
  TimeBatch(0);
  ASSERT_EQ(Deliver(&processed), S_OK);
  ASSERT_TRUE(tap->LastSegmentProgress().sampleTaken);

  // A segment handed to the queue that has not reached the peer: nothing of it is taken, even
  // while the samples of the one before still arrive.
  tap->SegmentQueued();
  ASSERT_EQ(Deliver(&processed), S_OK);
  EXPECT_FALSE(tap->LastSegmentProgress().sampleTaken);
  // Once it reaches the peer, its own samples count.
  ASSERT_EQ(tap->NewSegment(0, 0, 1.0), S_OK);
  EXPECT_FALSE(tap->LastSegmentProgress().sampleTaken);
  TimeBatch(0);
  ASSERT_EQ(Deliver(&processed), S_OK);
  EXPECT_EQ(tap->LastSegmentProgress().stop, 10 * kFrame);

  // A segment dropped by a flush never reaches the peer; once the queue is empty the last one
  // that did is the one taken from.
  tap->SegmentQueued();
  EXPECT_FALSE(tap->LastSegmentProgress().sampleTaken);
  tap->QueueEmptied();
  EXPECT_EQ(tap->LastSegmentProgress().stop, 10 * kFrame);

  // The end of the stream, taken; the next segment starts afresh.
  EXPECT_EQ(tap->EndOfStream(), S_OK);
  EXPECT_TRUE(tap->LastSegmentProgress().endTaken);
  tap->SegmentQueued();
  ASSERT_EQ(tap->NewSegment(0, 0, 1.0), S_OK);
  const CDeliveryTap::Progress fresh = tap->LastSegmentProgress();
  EXPECT_FALSE(fresh.sampleTaken);
  EXPECT_FALSE(fresh.endTaken);
  peer.answer = VFW_E_WRONG_STATE;
  EXPECT_EQ(tap->EndOfStream(), VFW_E_WRONG_STATE);
  EXPECT_FALSE(tap->LastSegmentProgress().endTaken);
}

// A renderer holds a batch while it plays it: until it answers, the batch counts as taken.
TEST_F(DeliveryTapTest, ABatchThePeerStillHoldsCountsAsTaken) {
  std::promise<void> release;
  peer.release = release.get_future().share();
  tap->SegmentQueued();
  ASSERT_EQ(tap->NewSegment(0, 0, 1.0), S_OK);
  TimeBatch(30);
  LONG processed = 0;
  std::thread delivery([&] { Deliver(&processed); });
  peer.entered.get_future().wait();
  const CDeliveryTap::Progress held = tap->LastSegmentProgress();
  EXPECT_TRUE(held.sampleTaken);
  EXPECT_EQ(held.stop, 40 * kFrame);
  // Refused in the end: the tap then knows better.
  peer.answer = VFW_E_WRONG_STATE;
  peer.processed = 0;
  release.set_value();
  delivery.join();
  EXPECT_FALSE(tap->LastSegmentProgress().sampleTaken);
}

}  // namespace
