// Pins: agreeing a media type on connection, refusing types and peers, the allocator
// decision, activation committing the allocator, type enumeration and delivery.
#include <gtest/gtest.h>

#include "platform/dshow/enum_media_types.h"
#include "platform/graph/recording_sink.h"
#include "tests/platform_dshow_filter/test_filters.h"

namespace {

using namespace testing_filters;

// Connects a TestOutputPin with a scripted list of types to a recording sink, then checks what
// both ends report after agreement, refusal, streaming and delivery. The usual path is to add an
// output to a TestFilter, connect it to the sink's input pin, pause the filters to commit the
// allocator, stop them, and break the connection from both sides. That order matters because pins
// refuse to disconnect while their filter streams. The fixture compares the live object count
// before and after a test, so an unreleased reference to a framework object fails the test that
// leaked it.
class PinTest : public ::testing::Test {
 protected:
  void SetUp() override { liveObjects_ = CBaseObject::ObjectsActive(); }
  // Runs after the locals of the test body are gone, so the Ref destructors have already released.
  // Comparing with the count taken in SetUp, not with zero, tolerates objects that were alive
  // before the test.
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), liveObjects_); }

  // Disconnect clears only the pin it is called on, so both ends need the call. The peer is
  // fetched first because ConnectedTo fails once out has let go. On an unconnected pin this comes
  // down to one Disconnect that answers S_FALSE.
  static void DisconnectBoth(IPin* out) {
    IPin* peer = nullptr;
    if (SUCCEEDED(out->ConnectedTo(&peer))) {
      peer->Disconnect();
      peer->Release();
    }
    out->Disconnect();
  }

  // ConnectionMediaType fills in a copy whose format block belongs to the caller, so the subtype
  // is taken out before the copy is freed. GUID_NULL signals failure and equals none of the test
  // subtypes.
  static GUID ConnectedSubtype(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(pin->ConnectionMediaType(&mt))) return GUID_NULL;
    GUID subtype = mt.subtype;
    FreeMediaType(mt);
    return subtype;
  }

 private:
  LONG liveObjects_ = 0;
};

TEST_F(PinTest, ConnectionAgreesOnATypeByPositionAndCheck) {
  const AM_MEDIA_TYPE a = MakeType(MEDIATYPE_Audio, kSubtypeA);
  const AM_MEDIA_TYPE b = MakeType(MEDIATYPE_Audio, kSubtypeB);
  const AM_MEDIA_TYPE c = MakeType(MEDIATYPE_Audio, kSubtypeC);
  const AM_MEDIA_TYPE streamB = MakeType(MEDIATYPE_Stream, kSubtypeB);
  // GUID_NULL leaves subtype and format open while the major type stays fixed. Against {streamB,
  // a}, the stream type does not fit the proposal and the search settles on a.
  const AM_MEDIA_TYPE audioAny = MakeType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
  struct Case {
    const char* name;
    std::vector<AM_MEDIA_TYPE> offered;
    const AM_MEDIA_TYPE* sinkAccepts;  // null: any
    const AM_MEDIA_TYPE* proposed;
    HRESULT result;
    GUID subtype;  // agreed on success
  };
  // Rows with a complete proposal try that type alone: c is refused although a and b are on offer.
  // Without a proposal the offers are tried by position, so a sink that takes only b passes over a
  // at position 0 and agrees on position 1.
  const Case cases[] = {
      {"first offered type", {a, b}, nullptr, nullptr, S_OK, kSubtypeA},
      {"first type the sink accepts", {a, b}, &b, nullptr, S_OK, kSubtypeB},
      {"complete proposal", {a, b}, nullptr, &b, S_OK, kSubtypeB},
      {"partial proposal narrows the search", {streamB, a}, nullptr, &audioAny, S_OK, kSubtypeA},
      {"no offered type accepted", {a}, &b, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL},
      {"proposal the output pin refuses", {a, b}, nullptr, &c, VFW_E_TYPE_NOT_ACCEPTED,
       GUID_NULL},
      {"proposal the input pin refuses", {a, b}, &b, &a, VFW_E_TYPE_NOT_ACCEPTED, GUID_NULL},
      {"nothing offered, sink offers nothing", {}, nullptr, nullptr, VFW_E_NO_ACCEPTABLE_TYPES,
       GUID_NULL},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new source and sink per row keep one row's connection from affecting the next. The filter
    // owns its pins, so the raw pointer out is valid only while source holds the filter.
    Ref<TestFilter> source(new TestFilter("source", nullptr));
    TestOutputPin* out = source->AddOutput(WSTR("Out"), test.offered);
    Ref<CRecordingSink> sink(new CRecordingSink(test.sinkAccepts));
    EXPECT_EQ(out->Connect(sink->InputPin(), test.proposed), test.result);
    if (SUCCEEDED(test.result)) {
      EXPECT_TRUE(IsEqualGUID(ConnectedSubtype(out), test.subtype));
      // Both ends are asked, since each pin reports its own connection type.
      EXPECT_TRUE(IsEqualGUID(ConnectedSubtype(sink->InputPin()), test.subtype));
      Ref<IPin> peer;
      ASSERT_EQ(out->ConnectedTo(peer.out()), S_OK);
      EXPECT_EQ(peer.get(), sink->InputPin());
    } else {
      // A refused connection leaves both sides as they were.
      IPin* peer = out;
      // peer starts out non-null, so the next check proves that the failing call writes null and
      // does not just leave the pointer alone.
      EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
      EXPECT_EQ(peer, nullptr);
      EXPECT_EQ(sink->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
      EXPECT_EQ(out->Allocator(), nullptr);
      // Starts as a filled-in type so that GUID_NULL afterwards shows the failing call cleared it.
      // MakeType attaches no format block, so overwriting it loses no memory.
      AM_MEDIA_TYPE mt = a;
      EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
      EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    }
    DisconnectBoth(out);
  }
}

TEST_F(PinTest, ConnectionFallsBackToTheTypesThePeerOffers) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {});
  // With an empty list the pin would refuse everything in CheckMediaType, and GetMediaType has
  // nothing at position 0. Accepting any type leaves the sink's own offer, kSubtypeC, as the only
  // source of a type.
  out->acceptAny = true;
  const AM_MEDIA_TYPE wanted = MakeType(MEDIATYPE_Audio, kSubtypeC);
  Ref<CRecordingSink> sink(new CRecordingSink(&wanted));
  ASSERT_EQ(out->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(ConnectedSubtype(out), kSubtypeC));
  DisconnectBoth(out);
}

TEST_F(PinTest, ConnectionRefusesWhatCannotBeConnected) {
  const AM_MEDIA_TYPE a = MakeType(MEDIATYPE_Audio, kSubtypeA);
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {a});
  TestOutputPin* other = source->AddOutput(WSTR("Other"), {a});
  Ref<CRecordingSink> sink(new CRecordingSink());
  Ref<CRecordingSink> second(new CRecordingSink());

  EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
  // Both pins are outputs of the same filter, so the direction check is what refuses them.
  EXPECT_EQ(out->Connect(other, nullptr), VFW_E_INVALID_DIRECTION);
  // S_FALSE is a success code: disconnecting an unconnected pin is no error, but it can be told
  // apart from a real disconnect.
  EXPECT_EQ(out->Disconnect(), S_FALSE);

  ASSERT_EQ(out->Connect(sink->InputPin(), nullptr), S_OK);
  // Here the calling pin is the one already taken; in the next line it is the receiving pin. Both
  // ends are therefore checked.
  EXPECT_EQ(out->Connect(second->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->Connect(sink->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);

  // Nothing connects or disconnects while the filter streams.
  ASSERT_EQ(source->Pause(), S_OK);
  // Neither of these two pins is connected, so only the state of the source filter can cause the
  // refusal.
  EXPECT_EQ(other->Connect(second->InputPin(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
  // Must come before DisconnectBoth, whose Disconnect on out would otherwise be refused with
  // VFW_E_NOT_STOPPED.
  ASSERT_EQ(source->Stop(), S_OK);

  DisconnectBoth(out);
  EXPECT_EQ(out->Disconnect(), S_FALSE);
}

TEST_F(PinTest, AllocatorDecisionUsesTheInputPinsAllocatorAndTellsIt) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  // DecideBufferSize passes these two values to SetProperties on the allocator it is given, which
  // is how 3 and 1000 turn up in the properties read below.
  out->bufferCount = 3;
  out->bufferSize = 1000;
  Ref<CRecordingSink> sink(new CRecordingSink());
  ASSERT_EQ(out->Connect(sink->InputPin(), nullptr), S_OK);

  // The input pin had no requirements: the request is zero apart from an alignment of 1.
  EXPECT_EQ(out->lastRequest.cBuffers, 0);
  EXPECT_EQ(out->lastRequest.cbAlign, 1);
  Ref<IMemInputPin> input;
  ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin,
                                             reinterpret_cast<void**>(input.out())),
            S_OK);
  Ref<IMemAllocator> offered;
  ASSERT_EQ(input->GetAllocator(offered.out()), S_OK);
  // Pointer equality shows that the output pin adopted the input pin's allocator and did not
  // create one of its own.
  EXPECT_EQ(out->Allocator(), offered.get());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(offered->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 3);
  EXPECT_EQ(props.cbBuffer, 1000);
  // A present value shows that the sink was notified of the allocator at all; the value itself
  // shows that the samples were not announced as read-only. The assertion must precede the
  // dereference.
  ASSERT_TRUE(sink->ReadOnlyFlag().has_value());
  EXPECT_FALSE(*sink->ReadOnlyFlag());
  DisconnectBoth(out);
}

TEST_F(PinTest, AFailedBufferDecisionBreaksTheConnection) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  // DecideBufferSize returns this before touching the allocator, at a point where the media type
  // is already agreed. Connect has to undo that agreement on both pins and pass the code on, which
  // is why no DisconnectBoth follows.
  out->bufferSizeResult = E_OUTOFMEMORY;
  Ref<CRecordingSink> sink(new CRecordingSink());
  EXPECT_EQ(out->Connect(sink->InputPin(), nullptr), E_OUTOFMEMORY);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_EQ(out->Allocator(), nullptr);
  IPin* peer = nullptr;
  EXPECT_EQ(sink->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(PinTest, ActivationCommitsTheAllocatorAndDeactivationDecommitsIt) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  // Pause below must still answer S_OK with this pin unconnected, although calling Active on it
  // directly fails.
  TestOutputPin* unconnected = source->AddOutput(WSTR("Spare"), {});
  Ref<CRecordingSink> sink(new CRecordingSink());
  ASSERT_EQ(out->Connect(sink->InputPin(), nullptr), S_OK);

  IMediaSample* sample = nullptr;
  EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_NE(sample, nullptr);
  // The buffer goes back to the allocator before Stop decommits it.
  sample->Release();
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  // A pin without an allocator can be neither activated nor deactivated.
  EXPECT_EQ(unconnected->Active(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(unconnected->Inactive(), VFW_E_NO_ALLOCATOR);
  // VFW_E_NO_ALLOCATOR means that there is nothing to ask, whereas VFW_E_NOT_COMMITTED above means
  // that an allocator exists but is not active.
  EXPECT_EQ(unconnected->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NO_ALLOCATOR);
  DisconnectBoth(out);
}

TEST_F(PinTest, DeliveryReachesTheConnectedPinOnly) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  Ref<CRecordingSink> sink(new CRecordingSink());

  EXPECT_EQ(out->DeliverNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
  // The null sample is not what gets reported: the missing connection is found first.
  EXPECT_EQ(out->Deliver(nullptr), VFW_E_NOT_CONNECTED);
  // An output pin is never told about stream events.
  EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);

  ASSERT_EQ(out->Connect(sink->InputPin(), nullptr), S_OK);
  // The sink is paused before the source so that the receiving side is ready when data arrives.
  // The source's Pause commits the allocator that GetDeliveryBuffer needs.
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(out->DeliverNewSegment(0, 10, 1.0), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  data[0] = 0x5a;
  // The buffer holds 64 bytes by default, but only the actual length counts as data, so the sink
  // must record exactly one byte.
  ASSERT_EQ(sample->SetActualDataLength(1), S_OK);
  EXPECT_EQ(out->Deliver(sample), S_OK);
  sample->Release();
  EXPECT_EQ(out->DeliverBeginFlush(), S_OK);
  EXPECT_EQ(out->DeliverEndFlush(), S_OK);
  EXPECT_EQ(out->DeliverEndOfStream(), S_OK);
  // The dash stands for the delivered sample, between the segment and the flush, so the string
  // checks the order of data and events together.
  EXPECT_EQ(sink->EventString(), "segment(0,10,1) - beginflush endflush eos");
  ASSERT_EQ(sink->Samples().size(), 1u);
  EXPECT_EQ(sink->Samples()[0].bytes, std::vector<BYTE>{0x5a});
  source->Stop();
  sink->Stop();
  DisconnectBoth(out);
}

TEST_F(PinTest, MediaTypeEnumerationHandsOutCopiesInOrder) {
  std::vector<AM_MEDIA_TYPE> offered = {MakeType(MEDIATYPE_Audio, kSubtypeA),
                                        MakeType(MEDIATYPE_Audio, kSubtypeB),
                                        MakeType(MEDIATYPE_Stream, kSubtypeC)};
  WAVEFORMATEX format{};
  format.nChannels = 2;
  offered[1].formattype = FORMAT_WaveFormatEx;
  offered[1].cbFormat = sizeof(format);
  // Points at a local variable, so this vector's types must never be passed to FreeMediaType.
  // AddOutput makes deep copies, and those are what the pin frees.
  offered[1].pbFormat = reinterpret_cast<BYTE*>(&format);
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), offered);

  Ref<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* got[4] = {};
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(IsEqualGUID(got[0]->subtype, kSubtypeA));
  EXPECT_TRUE(IsEqualGUID(got[1]->subtype, kSubtypeB));
  ASSERT_EQ(got[1]->cbFormat, sizeof(format));
  // A different address with equal content proves that the format block was copied, not shared.
  EXPECT_NE(got[1]->pbFormat, reinterpret_cast<BYTE*>(&format));
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(got[1]->pbFormat)->nChannels, 2);
  // Next allocates both the structure and its format block for the caller, and DeleteMediaType
  // frees the two together.
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);

  Ref<IEnumMediaTypes> clone;
  // Taken at position 2 of 3, so the clone still has kSubtypeC ahead of it whatever the original
  // does next.
  ASSERT_EQ(types->Clone(clone.out()), S_OK);
  // Four are requested but one is left: S_FALSE with a count of 1. Only got[0] is new; the other
  // elements must not be read or deleted.
  ASSERT_EQ(types->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_TRUE(IsEqualGUID(got[0]->subtype, kSubtypeC));
  DeleteMediaType(got[0]);
  EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // The clone stands where the original stood; Skip stops at the end.
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(got[0]->subtype, kSubtypeC));
  DeleteMediaType(got[0]);
  ASSERT_EQ(clone->Reset(), S_OK);
  // Moves from 0 to 2. Skipping two more would reach 4 with only 3 types, so the second call
  // answers S_FALSE and stays at the end.
  EXPECT_EQ(clone->Skip(2), S_OK);
  EXPECT_EQ(clone->Skip(2), S_FALSE);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
  // The count may be omitted only when a single item is requested, otherwise the caller could not
  // tell how many arrived. This is reported even at the end of the list.
  EXPECT_EQ(clone->Next(2, got, nullptr), E_POINTER);
}

TEST_F(PinTest, IdentityAndAcceptance) {
  const AM_MEDIA_TYPE a = MakeType(MEDIATYPE_Audio, kSubtypeA);
  const AM_MEDIA_TYPE b = MakeType(MEDIATYPE_Audio, kSubtypeB);
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Audio"), {a});

  LPWSTR id = nullptr;
  ASSERT_EQ(out->QueryId(&id), S_OK);
  EXPECT_EQ(Narrow(id), "Audio");
  // The identifier string is allocated for the caller, who has to free it with the COM task
  // allocator.
  CoTaskMemFree(id);
  PIN_INFO info{};
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source.get()));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(Narrow(info.achName), "Audio");
  // QueryPinInfo hands out a reference on the filter. Without this Release the filter would
  // outlive the test and TearDown would fail.
  info.pFilter->Release();
  PIN_DIRECTION dir = PINDIR_INPUT;
  ASSERT_EQ(out->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);

  EXPECT_EQ(out->QueryAccept(&a), S_OK);
  // S_FALSE comes from CheckMediaType and is a refusal, although SUCCEEDED would be true for it.
  // Callers must compare with S_OK.
  EXPECT_EQ(out->QueryAccept(&b), S_FALSE);
  EXPECT_EQ(out->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);

  // A pin's references are its filter's.
  ULONG before = source->References();
  out->AddRef();
  EXPECT_EQ(source->References(), before + 1);
  out->Release();
  void* quality = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IQualityControl, &quality), S_OK);
  EXPECT_EQ(quality, static_cast<IQualityControl*>(out));
  // The pointer was stored as an IQualityControl, which derives from IUnknown, so the cast from
  // void* reaches the right Release.
  static_cast<IUnknown*>(quality)->Release();
  EXPECT_EQ(out->Notify(source.get(), Quality{}), E_NOTIMPL);
}

}  // namespace
