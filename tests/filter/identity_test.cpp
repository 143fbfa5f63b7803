// The filter's COM identity: what QueryInterface answers, whom AddRef and Release reach, and
// the same under aggregation by an outer object.
#include <gtest/gtest.h>

#include <vector>

#include "filter/filter_ids.h"
#include "streaming/reader_output_pin.h"
#include "tests/filter/fake_outer.h"
#include "tests/filter/source_filter_fixture.h"

namespace {

using filter_test::FakeOuter;
using filter_test::LeakCheckedTest;
using filter_test::OwnedFilter;

// The interface pointer the filter should answer for an identifier.
using Expected = void* (*)(CAudioSourceFilter*);

// A row names a function, not a pointer, because the expected address belongs to one filter
// instance and each test creates its own. The function is applied to that instance when the answer
// is compared.
struct InterfaceCase {
  const char* name;
  const IID* iid;
  Expected expected;
};

// The cast to the interface comes before the conversion to void*, so the result is the address of
// that base within the object. Returning f itself as void* could give another address, and the
// comparison with what QueryInterface wrote would then mean nothing.
void* AsBaseFilter(CAudioSourceFilter* f) { return static_cast<IBaseFilter*>(f); }
void* AsFileSource(CAudioSourceFilter* f) { return static_cast<IFileSourceFilter*>(f); }
void* AsSetup(CAudioSourceFilter* f) { return static_cast<IAMovieSetup*>(f); }
void* AsStreamInfo(CAudioSourceFilter* f) { return static_cast<IAudioStreamInfo*>(f); }
void* AsMediaContent(CAudioSourceFilter* f) { return static_cast<IAMMediaContent*>(f); }
void* AsTagInfo(CAudioSourceFilter* f) { return static_cast<IAudioTagInfo*>(f); }
// IID_IUnknown is answered by the inner unknown, not by a cast: the filter's identity is a
// separate object address that counts on the filter even under aggregation.
void* AsInner(CAudioSourceFilter* f) { return f->GetInner(); }

// IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer serves the first
// three rows. A new interface on the filter needs a row here; the loops below then check it alone,
// from the other interfaces and under an outer object.
const InterfaceCase kAnswered[] = {
    {"IBaseFilter", &IID_IBaseFilter, AsBaseFilter},
    {"IMediaFilter", &IID_IMediaFilter, AsBaseFilter},
    {"IPersist", &IID_IPersist, AsBaseFilter},
    {"IFileSourceFilter", &IID_IFileSourceFilter, AsFileSource},
    {"IAMovieSetup", &IID_IAMovieSetup, AsSetup},
    {"IAudioStreamInfo", &IID_IAudioStreamInfo, AsStreamInfo},
    {"IAMMediaContent", &IID_MediaContent, AsMediaContent},
    {"IAudioTagInfo", &IID_IAudioTagInfo, AsTagInfo},
    {"IUnknown", &IID_IUnknown, AsInner},
};

// IPin, IMediaSeeking and the like belong to other objects, such as the pin. IDispatch is refused
// although IAMMediaContent derives from it: the filter has dispatch methods but does not answer
// for the identifier.
const IID* const kRefused[] = {&IID_IPin, &IID_IMediaSeeking, &IID_IMemAllocator,
                               &IID_IClassFactory, &IID_IMemInputPin, &IID_IAMFilterMiscFlags,
                               &IID_IDispatch};

class FilterIdentityTest : public LeakCheckedTest {};

// Each row must leave the count where it found it, at the holder's 1, because the check for 3 is
// repeated with the same number for the next row.
TEST_F(FilterIdentityTest, QueryInterfaceAnswersTheTableAndAddsAReference) {
  OwnedFilter filter;
  for (const InterfaceCase& c : kAnswered) {
    SCOPED_TRACE(c.name);
    void* answered = nullptr;
    ASSERT_EQ(filter.Inner()->QueryInterface(*c.iid, &answered), S_OK);
    EXPECT_EQ(answered, c.expected(filter.Get()));
    // The holder's reference, the query's, and this one.
    EXPECT_EQ(filter.Inner()->AddRef(), 3u);
    filter.Inner()->Release();
    // The answer is released through the pointer that was handed out, which shows that this
    // interface reaches the same count as the inner unknown.
    static_cast<IUnknown*>(answered)->Release();
  }
}

// COM requires that a query for IUnknown gives the same pointer whichever interface is asked, and
// that an interface reachable from one is reachable from the others. Six entries times nine rows
// check both.
TEST_F(FilterIdentityTest, EveryPublicInterfaceLeadsBackToTheSameIdentity) {
  OwnedFilter filter;
  IUnknown* const publics[] = {filter.BaseFilter(), filter.FileSource(),
                               static_cast<IAMovieSetup*>(filter.Get()),
                               static_cast<IAudioStreamInfo*>(filter.Get()),
                               static_cast<IAMMediaContent*>(filter.Get()),
                               static_cast<IAudioTagInfo*>(filter.Get())};
  for (IUnknown* entry : publics) {
    for (const InterfaceCase& c : kAnswered) {
      SCOPED_TRACE(c.name);
      void* answered = nullptr;
      ASSERT_EQ(entry->QueryInterface(*c.iid, &answered), S_OK);
      EXPECT_EQ(answered, c.expected(filter.Get()));
      static_cast<IUnknown*>(answered)->Release();
    }
  }
}

TEST_F(FilterIdentityTest, OtherInterfacesAndNullOutPointersAreRefused) {
  OwnedFilter filter;
  for (const IID* iid : kRefused) {
    void* answered = &filter;  // not null, so that clearing it shows
    EXPECT_EQ(filter.Inner()->QueryInterface(*iid, &answered), E_NOINTERFACE);
    EXPECT_EQ(answered, nullptr);
    // The pointer is set again, since the first query has just cleared it and a second one that
    // wrote nothing would otherwise pass.
    answered = &filter;
    EXPECT_EQ(filter.BaseFilter()->QueryInterface(*iid, &answered), E_NOINTERFACE);
    EXPECT_EQ(answered, nullptr);
  }
  // The identifiers here are ones the filter does answer, so E_POINTER can come only from the null
  // out pointer and not from a refusal.
  EXPECT_EQ(filter.Inner()->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(filter.FileSource()->QueryInterface(IID_IAudioStreamInfo, nullptr), E_POINTER);
  // Nothing was handed out: the holder's reference is the only one.
  EXPECT_EQ(filter.Inner()->AddRef(), 2u);
  filter.Inner()->Release();
}

TEST_F(FilterIdentityTest, TheClassIdentifierIsTheFiltersOwn) {
  OwnedFilter filter;
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(filter.BaseFilter()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NorvaneAudioSource);
}

TEST_F(FilterIdentityTest, ReleaseThroughAPublicInterfaceCountsOnTheFilterAndTheLastDestroysIt) {
  // Taken before the filter exists, so that the equality at the end covers the filter together
  // with the pin its load creates.
  const LONG before = CBaseObject::ObjectsActive();
  OwnedFilter holder;
  testing_support::TempFile file(filter_test::Amr12200(10).Bytes(), ".amr");
  ASSERT_EQ(holder.Load(file.Path()), S_OK);
  // From here the raw pointer carries the holder's one reference and the test must release it
  // itself. The count then runs 1, 2 with the query, 3 with AddRef, and back through 2 and 1 to 0.
  IUnknown* inner = holder.Detach();

  IBaseFilter* base = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  EXPECT_EQ(base->AddRef(), 3u);
  EXPECT_EQ(base->Release(), 2u);
  // This release goes through the inner unknown and the next through the public interface. The
  // answers 1 and 0 show that both work on one count.
  EXPECT_EQ(inner->Release(), 1u);
  EXPECT_GT(CBaseObject::ObjectsActive(), before);
  EXPECT_EQ(base->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// A caller that keeps one of the pin's interfaces after its last reference on the filter can
// go on using it: the pin keeps the filter alive, and the last reference on the pin lets both
// go. The pin's own count goes on as before.
TEST_F(FilterIdentityTest, APinHeldByACallerKeepsTheFilterAliveUntilItIsReleased) {
  testing_support::TempFile file(filter_test::Amr12200(10).Bytes(), ".amr");
  // Each of the three is tried on a fresh filter, since the round ends with the filter destroyed.
  const GUID* const held[] = {&IID_IPin, &IID_IMediaSeeking, &IID_IQualityControl};
  for (const GUID* iid : held) {
    const LONG before = CBaseObject::ObjectsActive();
    OwnedFilter holder;
    ASSERT_EQ(holder.Load(file.Path()), S_OK);
    CBasePin* pin = holder->GetPin(0);
    ASSERT_NE(pin, nullptr);
    IUnknown* part = nullptr;
    ASSERT_EQ(static_cast<IPin*>(pin)->QueryInterface(*iid, reinterpret_cast<void**>(&part)),
              S_OK);
    // The pin list's two references and the caller's.
    EXPECT_EQ(part->AddRef(), 4u);
    EXPECT_EQ(part->Release(), 3u);

    IUnknown* inner = holder.Detach();
    // The filter's count was 2 here, the detached reference and the one held on the pin's behalf,
    // so giving up the first leaves 1.
    EXPECT_EQ(inner->Release(), 1u) << "the pin holds the filter";
    EXPECT_GT(CBaseObject::ObjectsActive(), before);

    // Still usable: each of these reaches the filter, its pin list or its seeking part.
    IPin* asPin = nullptr;
    ASSERT_EQ(part->QueryInterface(IID_IPin, reinterpret_cast<void**>(&asPin)), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(asPin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    ASSERT_NE(info.pFilter, nullptr);
    CLSID clsid{};
    EXPECT_EQ(info.pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_NorvaneAudioSource));
    // QueryPinInfo hands out the filter with a reference of its own. Kept, it would hold the
    // filter beyond the last release below.
    info.pFilter->Release();
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(part->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    // Ten frames of 20 ms, in units of 100 ns: 10 * 200000 = 2000000, or 0.2 s.
    EXPECT_EQ(duration, 10 * 200000);
    seeking->Release();
    asPin->Release();

    // The answer is the pin's own count, 3 less the caller's reference, and not 0. The two left
    // are the pin list's, and they go with the filter, which this same call lets go.
    EXPECT_EQ(part->Release(), 2u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "the last outside reference let go";
  }
}

// The outer object is a member of the fixture, so it outlives the filter that a test body creates
// and is still there for calls made while that filter is destroyed. It never deletes itself,
// whatever its count.
class AggregatedFilterTest : public LeakCheckedTest {
 protected:
  FakeOuter outer;
};

TEST_F(AggregatedFilterTest, PublicInterfacesDelegateEveryUnknownCallToTheOuterObject) {
  OwnedFilter filter(&outer);
  // Set only now because the inner unknown exists once the filter does. It is a plain pointer
  // without a reference, so it adds nothing to the counts.
  outer.inner = filter.Inner();
  for (const InterfaceCase& c : kAnswered) {
    // The inner unknown does not delegate; the next test covers it.
    if (IsEqualIID(*c.iid, IID_IUnknown)) continue;
    SCOPED_TRACE(c.name);
    // The outer object's counters run on through the loop, so each row compares against its own
    // starting values.
    const int addRefs = outer.addRefs;
    const int releases = outer.releases;
    const int queries = outer.queries;

    IUnknown* part = nullptr;
    ASSERT_EQ(filter.Inner()->QueryInterface(*c.iid, reinterpret_cast<void**>(&part)), S_OK);
    EXPECT_EQ(part, c.expected(filter.Get()));
    EXPECT_EQ(outer.addRefs, addRefs + 1) << "the reference handed out is the outer object's";

    part->AddRef();
    EXPECT_EQ(outer.addRefs, addRefs + 2);
    part->Release();
    EXPECT_EQ(outer.releases, releases + 1);

    IUnknown* identity = nullptr;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asked for IUnknown, a public interface must give the outer object's identity. The filter's
    // inner unknown here would show a client two identities for one object.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.queries, queries + 1);
    identity->Release();

    part->Release();
    // References taken in a row: the query, the AddRef and the identity. All three are given back,
    // which is why the count after the loop is the initial 1.
    EXPECT_EQ(outer.releases, releases + 3);
  }
  EXPECT_EQ(outer.count, 1);
}

TEST_F(AggregatedFilterTest, TheInnerUnknownCountsOnTheFilterItself) {
  OwnedFilter filter(&outer);
  IUnknown* identity = nullptr;
  ASSERT_EQ(filter.Inner()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)),
            S_OK);
  EXPECT_EQ(identity, filter.Inner());
  // The query raised the filter's own count to 2 and this brings it back to the holder's 1, while
  // the outer object sees neither call.
  EXPECT_EQ(identity->Release(), 1u);
  EXPECT_EQ(outer.addRefs, 0);
  EXPECT_EQ(outer.releases, 0);
}

TEST_F(AggregatedFilterTest, AfterAFailedOpenReleaseOnAPublicInterfaceReachesNobody) {
  OwnedFilter filter(&outer);
  outer.inner = filter.Inner();
  testing_support::TempFile junk(std::vector<uint8_t>(100, 0x11), ".amr");
  ASSERT_EQ(filter.Load(junk.Path()), S_FALSE);

  IBaseFilter* base = nullptr;
  ASSERT_EQ(filter.Inner()->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)),
            S_OK);
  const int releases = outer.releases;
  // After a failed open a public Release answers a fixed 1 and is not passed on, so repeating it
  // gives the same answer.
  EXPECT_EQ(base->Release(), 1u);
  EXPECT_EQ(base->Release(), 1u);
  EXPECT_EQ(outer.releases, releases);
  // AddRef and QueryInterface still reach the outer object.
  base->AddRef();
  // Starting from 1, the query added one and this AddRef another; the two releases in between took
  // nothing off, which gives 3.
  EXPECT_EQ(outer.count, 3);
  outer.count = 1;  // what the ignored releases would have given back
}

}  // namespace
