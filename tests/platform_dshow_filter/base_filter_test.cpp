// The base filter: state changes through the pins, pin lookup and enumeration, the graph it
// joins and the events it sends there.
#include <gtest/gtest.h>

#include "platform/dshow/enum_pins.h"
#include "platform/graph/filter_graph.h"
#include "tests/platform_dshow_filter/test_filters.h"

namespace {

using namespace testing_filters;

// Drives small test filters through their states, pins, enumerators and graph membership, and
// checks both results and reference counts. Most tests build a filter, call it directly and
// compare the calls it logged or the pointers it handed out. The fixture records the number of
// live framework objects before each test and expects the same number afterwards, so a test must
// disconnect its pins, release what it was given and let its filters go before teardown. The
// connecting helper fills the shared pin pointers, which are borrowed and never released by the
// fixture.
class BaseFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { liveObjects_ = CBaseObject::ObjectsActive(); }
  void TearDown() override {
    // Every framework object made by a test is gone again: no reference was leaked.
    EXPECT_EQ(CBaseObject::ObjectsActive(), liveObjects_);
  }

  // A source with one output pin connected to a sink with one input pin, and a second,
  // unconnected output pin on the source.
  void Connect(TestFilter* source, TestFilter* sink) {
    AM_MEDIA_TYPE audio = MakeType(MEDIATYPE_Audio, kSubtypeA);
    out_ = source->AddOutput(WSTR("Out"), {audio});
    spare_ = source->AddOutput(WSTR("Spare"), {audio});
    in_ = sink->AddInput(WSTR("In"));
    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  }

  CallLog log_;
  TestOutputPin* out_ = nullptr;
  TestOutputPin* spare_ = nullptr;
  TestInputPin* in_ = nullptr;

 private:
  LONG liveObjects_ = 0;
};

TEST_F(BaseFilterTest, RunFromStoppedPassesThroughPauseBeforeRunningPins) {
  Ref<TestFilter> source(new TestFilter("source", &log_));
  Ref<TestFilter> sink(new TestFilter("sink", &log_));
  Connect(source.get(), sink.get());
  // Drops whatever was logged while connecting, so the comparison below sees only the calls made
  // by Run.
  log_.Clear();

  ASSERT_EQ(source->Run(5000), S_OK);
  // The unconnected pin is neither activated nor run.
  EXPECT_EQ(log_.Joined(), "source.Run(5000) source.Pause Out.Active Out.Run(5000)");
  EXPECT_EQ(source->State(), State_Running);
  // The start time passed to Run is kept by the filter, not only forwarded to its pins.
  EXPECT_EQ(source->StartTime(), 5000);

  // From paused, Run does not pause again.
  log_.Clear();
  // The filter is running at this point, so Pause brings it back to paused without activating the
  // pin again: no Out.Active appears in the log.
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_EQ(source->Run(7000), S_OK);
  EXPECT_EQ(log_.Joined(), "source.Pause source.Run(7000) Out.Run(7000)");

  log_.Clear();
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(log_.Joined(), "source.Stop Out.Inactive");
  EXPECT_EQ(source->State(), State_Stopped);
  // Both ends are disconnected because connected pins hold references to each other, which would
  // keep the filters alive and fail the object count in TearDown.
  out_->Disconnect();
  in_->Disconnect();
}

// Run from stopped goes through Pause first, and only a failure code ends it there. S_FALSE counts
// as success, so the pins are still run, while an error is returned unchanged and the filter stays
// stopped with no pin touched.
TEST_F(BaseFilterTest, RunGivesUpOnlyWhenPauseFails) {
  struct Case {
    HRESULT pauseResult;
    HRESULT runResult;
    FILTER_STATE state;
    const char* calls;
  };
  const Case cases[] = {
      {S_OK, S_OK, State_Running, "f.Run(0) f.Pause Out.Active Out.Run(0)"},
      // S_FALSE (a transition still under way) is no failure.
      {S_FALSE, S_OK, State_Running, "f.Run(0) f.Pause Out.Active Out.Run(0)"},
      {E_FAIL, E_FAIL, State_Stopped, "f.Run(0) f.Pause"},
      {VFW_E_NO_ALLOCATOR, VFW_E_NO_ALLOCATOR, State_Stopped, "f.Run(0) f.Pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pauseResult);
    Ref<TestFilter> filter(new TestFilter("f", &log_));
    // The sink gets no log, so the expected strings hold only the calls of the filter under test
    // and its pin.
    Ref<TestFilter> sink(new TestFilter("sink", nullptr));
    // Each round makes new filters and so overwrites the pin pointers. The pins of the previous
    // round were disconnected at the end of the loop body.
    Connect(filter.get(), sink.get());
    filter->pauseResult = c.pauseResult;
    log_.Clear();
    EXPECT_EQ(filter->Run(0), c.runResult);
    EXPECT_EQ(filter->State(), c.state);
    EXPECT_EQ(log_.Joined(), c.calls);
    filter->Stop();
    out_->Disconnect();
    in_->Disconnect();
  }
}

TEST_F(BaseFilterTest, PauseStopsAtTheFirstPinThatCannotBeActivated) {
  Ref<TestFilter> source(new TestFilter("source", &log_));
  Ref<TestFilter> sink(new TestFilter("sink", nullptr));
  Connect(source.get(), sink.get());
  // Losing the allocator leaves a connected pin that cannot be activated.
  out_->BreakConnect();
  // Run reports the same error below because it reaches the pins through Pause. Neither call may
  // leave the filter half started, so the state is checked after each.
  EXPECT_EQ(source->Pause(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(source->State(), State_Stopped);
  EXPECT_EQ(source->Run(0), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(source->State(), State_Stopped);
  out_->Disconnect();
  in_->Disconnect();
}

TEST_F(BaseFilterTest, GetStateAndClassId) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // Starts at a value other than the expected one, so the check proves that GetState wrote the
  // answer.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kTestFilterClass));
  EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, QueryInterfaceAnswersTheFilterInterfaces) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // These three interfaces form one inheritance chain, so a single pointer serves them all.
  // IAMovieSetup is a separate base, and its answer is compared with a cast of its own below.
  const IID* asBaseFilter[] = {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist};
  for (const IID* iid : asBaseFilter) {
    void* answer = nullptr;
    ASSERT_EQ(filter->QueryInterface(*iid, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<IBaseFilter*>(filter.get()));
    static_cast<IUnknown*>(answer)->Release();
  }
  void* setup = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, &setup), S_OK);
  EXPECT_EQ(setup, static_cast<IAMovieSetup*>(filter.get()));
  static_cast<IUnknown*>(setup)->Release();
  void* none = &setup;
  EXPECT_EQ(filter->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Only the test's own reference is left: each successful query was released, and the refused one
  // added nothing.
  EXPECT_EQ(filter->References(), 1u);
}

// The match is on the whole name and is case-sensitive: "Audio" must not find "Audio 2", and
// "audio" finds nothing. The two names share a beginning so that a prefix comparison would be
// noticed.
TEST_F(BaseFilterTest, FindPinByName) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  TestOutputPin* first = filter->AddOutput(WSTR("Audio"), {});
  TestInputPin* second = filter->AddInput(WSTR("Audio 2"));

  Ref<IPin> found;
  ASSERT_EQ(filter->FindPin(WSTR("Audio 2"), found.out()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IPin*>(second));
  // Reusing the holder drops the pin found before, which is why the filter's count below is 2 and
  // not 3.
  ASSERT_EQ(filter->FindPin(WSTR("Audio"), found.out()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IPin*>(first));
  // The pin was handed out with a reference, which counts on the filter.
  EXPECT_EQ(filter->References(), 2u);
  found.reset();

  // Set to a real pin so that null afterwards shows that the failed lookup cleared it.
  IPin* missing = first;
  EXPECT_EQ(filter->FindPin(WSTR("audio"), &missing), VFW_E_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(filter->FindPin(WSTR(""), &missing), VFW_E_NOT_FOUND);
  EXPECT_EQ(filter->FindPin(WSTR("Audio"), nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, PinEnumeratorNoticesPinListChanges) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  TestOutputPin* a = filter->AddOutput(WSTR("A"), {});
  TestOutputPin* b = filter->AddOutput(WSTR("B"), {});

  Ref<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.out()), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Asking for three when two exist gives S_FALSE, with the real number in fetched. Only that many
  // entries are valid, and each carries a reference that the caller must release.
  ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IPin*>(a));
  EXPECT_EQ(got[1], static_cast<IPin*>(b));
  got[0]->Release();
  got[1]->Release();

  // A clone starts where its original stands.
  ASSERT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Skip(1), S_OK);
  Ref<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.out()), S_OK);
  // The fetched count may be left out when asking for a single pin. Asking for two without it is
  // refused with E_POINTER at the end of this test.
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(b));
  got[0]->Release();

  // Adding a pin makes both existing enumerators stale. Next, Skip and Clone then refuse instead
  // of walking a list that has changed, and the clone notices this for itself.
  TestInputPin* c = filter->AddInput(WSTR("C"));
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  Ref<IEnumPins> lateClone;
  EXPECT_EQ(pins->Clone(lateClone.out()), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(lateClone.get(), nullptr);
  EXPECT_EQ(clone->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);

  // Reset takes the new list.
  ASSERT_EQ(pins->Reset(), S_OK);
  // The list now holds A, B and C, so skipping two leaves the third. Once that is fetched the end
  // is reached, and skipping one more gives S_FALSE.
  ASSERT_EQ(pins->Skip(2), S_OK);
  ASSERT_EQ(pins->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(c));
  got[0]->Release();
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, JoiningAGraphKeepsItsNameAndNoReference) {
  CFilterGraph graph;
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // Adding and releasing one reference is a way to read the current count, since Release returns
  // what is left.
  graph.AddRef();
  ULONG before = graph.Release();

  ASSERT_EQ(filter->JoinFilterGraph(&graph, WSTR("Reader")), S_OK);
  graph.AddRef();
  // The count is the same as before joining, so the filter holds the graph without a reference. A
  // graph that owned its filters and was owned by them in turn could never be freed.
  EXPECT_EQ(graph.Release(), before);
  EXPECT_EQ(filter->GetFilterGraph(), &graph);

  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(Narrow(info.achName), "Reader");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  ASSERT_NE(info.pGraph, nullptr);
  // QueryFilterInfo hands the graph out with a reference.
  EXPECT_EQ(info.pGraph->Release(), before);

  // Joining a null graph is how a filter leaves: both the pointer and the name are cleared, as the
  // next query shows.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, LongFilterNamesAreCutToTheInfoField) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // Longer than the fixed array in FILTER_INFO, so the copy must be cut one short of the field's
  // size to leave room for the terminating zero.
  std::basic_string<WCHAR> name(300, WCHAR('n'));
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, name.c_str()), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(Narrow(info.achName), std::string(MAX_FILTER_NAME - 1, 'n'));
}

TEST_F(BaseFilterTest, EventsReachTheGraphsEventSink) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // Before the filter has joined a graph there is nobody to receive an event, and the call says so
  // instead of reporting success.
  EXPECT_EQ(filter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0), E_NOTIMPL);

  CFilterGraph graph;
  ASSERT_EQ(filter->JoinFilterGraph(&graph, WSTR("f")), S_OK);
  EXPECT_EQ(filter->NotifyEvent(EC_ERRORABORT, VFW_E_NOT_COMMITTED, 0), S_OK);
  // A filter that is not a renderer: its completion reaches the list as sent, naming it.
  EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  std::vector<GraphEvent> events = graph.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(events[0].param2, 0);
  EXPECT_EQ(events[1].code, EC_COMPLETE);
  // The filter sent 0 as the second parameter, but the completion arrives carrying the sender's
  // IBaseFilter pointer. The error event above keeps its 0.
  EXPECT_EQ(events[1].param2,
            reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(filter.get())));
  // The graph was declared after the filter, so it is destroyed first. As the filter holds it
  // without a reference, it has to leave before that happens.
  filter->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(BaseFilterTest, SyncSourceIsKeptWithAReference) {
  // A clock that only counts references.
  struct Clock : IReferenceClock {
    // Starts at 1 for the test's own hold on this stack object. The count goes to 2 when the
    // filter takes the clock, to 3 when GetSyncSource hands it out, and back to 1 once both are
    // released.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
      return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                DWORD_PTR*) override {
      return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
  } clock;
  {
    Ref<TestFilter> filter(new TestFilter("f", nullptr));
    // Starts non-null, so the check below proves that GetSyncSource succeeds and writes null when
    // no clock is set.
    IReferenceClock* got = &clock;
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock.refs, 2);
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &clock);
    EXPECT_EQ(clock.refs, 3);
    got->Release();
  }
  // The filter let go of the clock when it was destroyed.
  EXPECT_EQ(clock.refs, 1);
}

TEST_F(BaseFilterTest, SetupWithoutARecordDoesNothing) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  // S_FALSE is a success code: a filter with no setup record has nothing to register, which is not
  // treated as an error.
  EXPECT_EQ(filter->Register(), S_FALSE);
  EXPECT_EQ(filter->Unregister(), S_FALSE);
}

}  // namespace
