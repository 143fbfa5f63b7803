// The small filter graph: filters joining and leaving, direct connection, state changes
// downstream first, the event list with EC_COMPLETE once every renderer has finished.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/graph/counting_sink.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/recording_sink.h"
#include "tests/platform_dshow_filter/test_filters.h"

namespace {

using namespace testing_filters;

// A running graph whose source feeds two renderers, one through each of its outputs.
struct TwoRenderers {
  // The first failure of building and running the graph, or S_OK.
  HRESULT Start() {
    // Each step runs only while hr is a success, so a later call cannot overwrite the first
    // failure. The filters must join before their pins are connected, because ConnectDirect
    // answers E_INVALIDARG for pins of filters outside the graph.
    HRESULT hr = graph.AddFilter(source.get(), WSTR("source"));
    if (SUCCEEDED(hr)) hr = graph.AddFilter(sinkA.get(), WSTR("a"));
    if (SUCCEEDED(hr)) hr = graph.AddFilter(sinkB.get(), WSTR("b"));
    if (SUCCEEDED(hr)) hr = graph.ConnectDirect(first, sinkA->InputPin(), nullptr);
    if (SUCCEEDED(hr)) hr = graph.ConnectDirect(second, sinkB->InputPin(), nullptr);
    return SUCCEEDED(hr) ? graph.Run() : hr;
  }

  // Members are initialised in the order they are declared, so source has to stay above first and
  // second, whose initialisers call it.
  Ref<TestFilter> source{new TestFilter("source", nullptr)};
  TestOutputPin* first =
      source->AddOutput(WSTR("First"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  TestOutputPin* second =
      source->AddOutput(WSTR("Second"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  Ref<CRecordingSink> sinkA{new CRecordingSink()};
  Ref<CCountingSink> sinkB{new CCountingSink()};
  // Declared last, so destroyed first: the graph disconnects the pins and lets go of the filters
  // while the Refs above still keep them alive.
  CFilterGraph graph;
};

// Wraps every test in a leak check: a filter or pin that still has a reference after the test body
// has returned shows up as a higher object count in TearDown.
class FilterGraphTest : public ::testing::Test {
 protected:
  // The count is compared with its value before the test, not with zero, so objects that already
  // existed do not matter.
  void SetUp() override { liveObjects_ = CBaseObject::ObjectsActive(); }
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), liveObjects_); }

  // Delivers end of stream from another thread, as a streaming thread would.
  static void EndOfStreamFromAnotherThread(TestOutputPin* pin) {
    // The thread is joined before the helper returns, so a test may check the graph straight
    // afterwards. The delivery must succeed, so the pin has to be connected to a sink that is
    // paused or running.
    std::thread streaming([pin] { EXPECT_EQ(pin->DeliverEndOfStream(), S_OK); });
    streaming.join();
  }

  // Counts over the whole event list. Events that WaitForEvent has already taken are still in it,
  // so the result covers earlier runs of the same graph too.
  static int CountEvents(const CFilterGraph& graph, LONG code) {
    int count = 0;
    for (const GraphEvent& event : graph.Events()) count += event.code == code ? 1 : 0;
    return count;
  }

  // One log shared by the filters that are given its address, so calls on different filters fall
  // into a single sequence. Tests that do not look at call order pass nullptr instead.
  CallLog log_;

 private:
  LONG liveObjects_ = 0;
};

// Builds source, middle and sink in a row and compares the complete call sequence of each state
// change, pins included.
TEST_F(FilterGraphTest, StateChangesGoDownstreamFirst) {
  Ref<TestFilter> source(new TestFilter("source", &log_));
  Ref<TestFilter> middle(new TestFilter("middle", &log_));
  Ref<TestFilter> sink(new TestFilter("sink", &log_));
  // The output pins list no types of their own and accept whatever is proposed, so the type handed
  // to ConnectFilters settles the connection.
  TestOutputPin* sourceOut = source->AddOutput(WSTR("SourceOut"), {});
  sourceOut->acceptAny = true;
  middle->AddInput(WSTR("MiddleIn"));
  TestOutputPin* middleOut = middle->AddOutput(WSTR("MiddleOut"), {});
  middleOut->acceptAny = true;
  sink->AddInput(WSTR("SinkIn"));
  {
    // The graph gets its own scope so that its destructor has run before the checks at the end of
    // the test.
    CFilterGraph graph;
    // Added upstream first: the order of addition must not decide the order of calls.
    ASSERT_EQ(graph.AddFilter(source.get(), WSTR("source")), S_OK);
    ASSERT_EQ(graph.AddFilter(middle.get(), WSTR("middle")), S_OK);
    ASSERT_EQ(graph.AddFilter(sink.get(), WSTR("sink")), S_OK);
    // Despite its name this is one definite audio type, passed because the pins have none to
    // offer.
    AM_MEDIA_TYPE any = MakeType(MEDIATYPE_Audio, kSubtypeA);
    ASSERT_EQ(graph.ConnectFilters(source.get(), middle.get(), &any), S_OK);
    ASSERT_EQ(graph.ConnectFilters(middle.get(), sink.get(), &any), S_OK);
    // Drops whatever joining and connecting may have logged, so that the comparisons below see
    // state calls only.
    log_.Clear();

    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.State(), State_Running);
    // Run on a stopped graph makes two walks, each starting at the sink: first every filter is
    // paused, which activates its pins, and only then is every filter run. A filter is therefore
    // ready before the one feeding it can send anything.
    EXPECT_EQ(log_.Joined(),
              "sink.Pause SinkIn.Active middle.Pause MiddleIn.Active MiddleOut.Active "
              "source.Pause SourceOut.Active "
              "sink.Run(0) middle.Run(0) MiddleOut.Run(0) source.Run(0) SourceOut.Run(0)");
    log_.Clear();
    ASSERT_EQ(graph.Pause(), S_OK);
    // The pins stay active between running and paused, so no Active or Inactive entry appears
    // here.
    EXPECT_EQ(log_.Joined(), "sink.Pause middle.Pause source.Pause");
    log_.Clear();
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(graph.State(), State_Stopped);
    EXPECT_EQ(log_.Joined(),
              "sink.Stop SinkIn.Inactive middle.Stop MiddleIn.Inactive MiddleOut.Inactive "
              "source.Stop SourceOut.Inactive");
  }
  // The graph disconnected every pin, took the filters out and let go of them.
  EXPECT_FALSE(sourceOut->IsConnected());
  EXPECT_FALSE(middleOut->IsConnected());
  // One reference is left, the test's own Ref; a higher number would mean that the graph or a
  // connected pin had kept one.
  EXPECT_EQ(source->References(), 1u);
  EXPECT_EQ(middle->References(), 1u);
  EXPECT_EQ(sink->References(), 1u);
  EXPECT_EQ(source->GetFilterGraph(), nullptr);
}

// The sink is made to refuse Pause, and the walk must end there: the source is not paused and no
// filter is run.
TEST_F(FilterGraphTest, AFailedPauseStopsTheWalk) {
  Ref<TestFilter> source(new TestFilter("source", &log_));
  Ref<TestFilter> sink(new TestFilter("sink", &log_));
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(sink.get(), WSTR("sink")), S_OK);
  ASSERT_EQ(graph.AddFilter(source.get(), WSTR("source")), S_OK);
  sink->pauseResult = E_FAIL;
  EXPECT_EQ(graph.Run(), E_FAIL);
  // The log was not cleared after the filters joined, so this also shows that joining logs
  // nothing.
  EXPECT_EQ(log_.Joined(), "sink.Pause");
  EXPECT_EQ(graph.State(), State_Stopped);
  // A filter still getting ready is reported, not treated as a failure.
  sink->pauseResult = S_FALSE;
  log_.Clear();
  // S_FALSE from one filter becomes the result of the whole call, yet the graph still reaches
  // State_Paused.
  EXPECT_EQ(graph.Pause(), S_FALSE);
  EXPECT_EQ(graph.State(), State_Paused);
}

TEST_F(FilterGraphTest, FiltersJoinUnderTheirNames) {
  Ref<TestFilter> a(new TestFilter("a", nullptr));
  Ref<TestFilter> b(new TestFilter("b", nullptr));
  Ref<TestFilter> outsider(new TestFilter("outsider", nullptr));
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(a.get(), WSTR("Reader")), S_OK);
  // The refused name leaves b outside the graph, which is why it can still join without a name two
  // lines further down.
  EXPECT_EQ(graph.AddFilter(b.get(), WSTR("Reader")), VFW_E_DUPLICATE_NAME);
  // Here the name is free; the call fails because the filter itself is already in the graph.
  EXPECT_EQ(graph.AddFilter(a.get(), WSTR("Again")), E_INVALIDARG);
  ASSERT_EQ(graph.AddFilter(b.get(), nullptr), S_OK);
  EXPECT_EQ(graph.AddFilter(nullptr, WSTR("x")), E_POINTER);
  EXPECT_EQ(graph.FilterCount(), 2u);
  // The test's Ref and the graph's reference. The refused second AddFilter for this filter must
  // not have added a third.
  EXPECT_EQ(a->References(), 2u);

  FILTER_INFO info{};
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(Narrow(info.achName), "Reader");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  // QueryFilterInfo hands out pGraph with a reference that the caller has to give back.
  info.pGraph->Release();

  Ref<IBaseFilter> found;
  ASSERT_EQ(graph.FindFilterByName(WSTR("Reader"), found.out()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(a.get()));
  // Gives back the reference from FindFilterByName; otherwise the count of 1 expected after
  // RemoveFilter would be 2.
  found.reset();
  EXPECT_EQ(graph.FindFilterByName(WSTR("Writer"), found.out()), VFW_E_NOT_FOUND);

  // Pins of a filter outside the graph are not connected through it.
  TestOutputPin* out = outsider->AddOutput(WSTR("Out"), {});
  TestInputPin* in = a->AddInput(WSTR("In"));
  EXPECT_EQ(graph.ConnectDirect(out, in, nullptr), E_INVALIDARG);
  // The pins are also the wrong way round here, yet the answer is E_INVALIDARG and not
  // VFW_E_INVALID_DIRECTION, so membership is checked before direction.
  EXPECT_EQ(graph.ConnectDirect(in, out, nullptr), E_INVALIDARG);

  ASSERT_EQ(graph.RemoveFilter(a.get()), S_OK);
  EXPECT_EQ(graph.RemoveFilter(a.get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(a->References(), 1u);
  EXPECT_EQ(a->GetFilterGraph(), nullptr);
  EXPECT_EQ(graph.FilterCount(), 1u);
}

TEST_F(FilterGraphTest, ConnectDirectChecksDirectionAndState) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  TestOutputPin* second = source->AddOutput(WSTR("Second"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  Ref<CRecordingSink> sink(new CRecordingSink());
  Ref<CRecordingSink> other(new CRecordingSink());
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(source.get(), WSTR("source")), S_OK);
  ASSERT_EQ(graph.AddFilter(sink.get(), WSTR("sink")), S_OK);
  ASSERT_EQ(graph.AddFilter(other.get(), WSTR("other")), S_OK);
  // Both filters are in the graph, so only the swapped order of the pins can be the reason for the
  // refusal.
  EXPECT_EQ(graph.ConnectDirect(sink->InputPin(), out, nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(graph.ConnectDirect(out, sink->InputPin(), nullptr), S_OK);
  ASSERT_EQ(graph.Pause(), S_OK);
  // Both pins are free and of the right direction; the paused state alone forbids the connection.
  EXPECT_EQ(graph.ConnectDirect(second, other->InputPin(), nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph.Stop(), S_OK);
  // ConnectFilters picks the pins itself. Out is taken by the first sink, so the source's only
  // free output is Second.
  ASSERT_EQ(graph.ConnectFilters(source.get(), other.get()), S_OK);
  EXPECT_TRUE(second->IsConnected());
  // No free pin is left on either side.
  EXPECT_EQ(graph.ConnectFilters(source.get(), other.get()), VFW_E_NOT_FOUND);
}

TEST_F(FilterGraphTest, CompleteArrivesAfterTheSinksEndOfStream) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  Ref<CRecordingSink> sink(new CRecordingSink());
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(source.get(), WSTR("source")), S_OK);
  ASSERT_EQ(graph.AddFilter(sink.get(), WSTR("sink")), S_OK);
  ASSERT_EQ(graph.ConnectFilters(source.get(), sink.get()), S_OK);

  ASSERT_EQ(graph.Run(), S_OK);
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 0);
  EndOfStreamFromAnotherThread(out);
  // Starts at a value other than S_OK, so the check below proves that WaitForEvent wrote the
  // event's first parameter.
  LONG_PTR status = -1;
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000, &status));
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(sink->EventString(), "eos");
  // Each wait takes one event; there was only one.
  EXPECT_FALSE(graph.WaitForEvent(EC_COMPLETE, 0));

  // After a stop the stream can end, and be reported, again.
  ASSERT_EQ(graph.Stop(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  EndOfStreamFromAnotherThread(out);
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
  // Both events have been taken by a wait and both are still listed, and neither Stop nor Run
  // emptied the list.
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 2);
}

TEST_F(FilterGraphTest, EndOfStreamWhilePausedCompletesOnRun) {
  Ref<TestFilter> source(new TestFilter("source", nullptr));
  TestOutputPin* out = source->AddOutput(WSTR("Out"), {MakeType(MEDIATYPE_Audio, kSubtypeA)});
  Ref<CCountingSink> sink(new CCountingSink());
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(source.get(), WSTR("source")), S_OK);
  ASSERT_EQ(graph.AddFilter(sink.get(), WSTR("sink")), S_OK);
  ASSERT_EQ(graph.ConnectFilters(source.get(), sink.get()), S_OK);
  ASSERT_EQ(graph.Pause(), S_OK);
  EndOfStreamFromAnotherThread(out);
  // The sink did receive the end of stream while paused; only its report to the graph is put off
  // until Run.
  EXPECT_EQ(sink->Figures().endOfStreams, 1);
  // Notification is synchronous: had the paused sink completed, the event would be here.
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 0);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
  // Pausing and running again does not repeat it.
  ASSERT_EQ(graph.Pause(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 1);
}

TEST_F(FilterGraphTest, CompleteWaitsForEveryRenderer) {
  TwoRenderers rig;
  ASSERT_EQ(rig.Start(), S_OK);
  CFilterGraph& graph = rig.graph;

  EndOfStreamFromAnotherThread(rig.first);
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 0);
  // The same renderer finishing twice still leaves the other one to come.
  rig.sinkA->InputPin()->BeginFlush();
  rig.sinkA->InputPin()->EndFlush();
  // If finishes were merely counted, this would be the second of two and EC_COMPLETE would come
  // now, with sinkB still unfinished.
  EndOfStreamFromAnotherThread(rig.first);
  EXPECT_EQ(CountEvents(graph, EC_COMPLETE), 0);
  EndOfStreamFromAnotherThread(rig.second);
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
  std::vector<GraphEvent> events = graph.Events();
  // The graph lists one EC_COMPLETE for both renderers, not one for each.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].param2, 0);
}

TEST_F(FilterGraphTest, ErrorEventsKeepTheirParametersInOrder) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  CFilterGraph graph;
  ASSERT_EQ(graph.AddFilter(filter.get(), WSTR("f")), S_OK);
  std::thread worker([&] {
    filter->NotifyEvent(EC_ERRORABORT, VFW_E_NOT_COMMITTED, 0);
    filter->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 7);
  });
  LONG_PTR p1 = 0;
  // Waits by code and takes the oldest event of that code not yet taken, so the two calls return
  // the parameters in the order they were sent.
  ASSERT_TRUE(graph.WaitForEvent(EC_ERRORABORT, 10000, &p1));
  EXPECT_EQ(p1, VFW_E_NOT_COMMITTED);
  ASSERT_TRUE(graph.WaitForEvent(EC_ERRORABORT, 10000, &p1));
  EXPECT_EQ(p1, E_OUTOFMEMORY);
  // The worker uses the filter by reference, so it must have ended before the locals go away.
  worker.join();
  std::vector<GraphEvent> events = graph.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].param2, 7);
  // The two error events must not satisfy a wait for another code; with a timeout of 0 the call
  // answers at once.
  EXPECT_FALSE(graph.WaitForEvent(EC_COMPLETE, 0));
}

TEST_F(FilterGraphTest, EventsCarryTheirArrivalTimesInListOrder) {
  TwoRenderers rig;
  ASSERT_EQ(rig.Start(), S_OK);
  CFilterGraph& graph = rig.graph;

  const auto before = std::chrono::steady_clock::now();
  EndOfStreamFromAnotherThread(rig.first);
  // Events from several threads at once, while the first renderer's EC_COMPLETE is held back.
  std::vector<std::thread> senders;
  // Four threads send 25 events each; i names the sender and j the position within it.
  for (LONG_PTR i = 0; i < 4; ++i) {
    // The loop counter is captured by value because it changes while the threads run; rig outlives
    // them, as they are joined below.
    senders.emplace_back([&rig, i] {
      for (LONG_PTR j = 0; j < 25; ++j) rig.source->NotifyEvent(EC_LENGTH_CHANGED, i, j);
    });
  }
  // All senders must be done before the second renderer finishes, or EC_COMPLETE might not be the
  // last entry.
  for (std::thread& sender : senders) sender.join();
  EndOfStreamFromAnotherThread(rig.second);
  const auto after = std::chrono::steady_clock::now();

  std::vector<GraphEvent> events = graph.Events();
  // 4 times 25 sent events and a single EC_COMPLETE.
  ASSERT_EQ(events.size(), 101u);
  // The EC_COMPLETE for both renderers is listed, and stamped, when the second one finished.
  EXPECT_EQ(events.back().code, EC_COMPLETE);
  EXPECT_GE(events.front().arrived, before);
  for (size_t i = 1; i < events.size(); ++i) {
    // This holds only if stamping and appending are one step: otherwise a thread could take an
    // earlier stamp and be listed after another thread's later one.
    EXPECT_LE(events[i - 1].arrived, events[i].arrived) << "event " << i;
  }
  EXPECT_LE(events.back().arrived, after);
}

TEST_F(FilterGraphTest, GraphAnswersItsInterfaces) {
  CFilterGraph graph;
  void* sink = nullptr;
  ASSERT_EQ(graph.QueryInterface(IID_IMediaEventSink, &sink), S_OK);
  // The pointer must be the IMediaEventSink part of the graph, which need not have the same
  // address as the graph object.
  EXPECT_EQ(sink, static_cast<IMediaEventSink*>(&graph));
  // Gives back the reference QueryInterface added. The graph is a local object, so its lifetime
  // does not depend on this count.
  static_cast<IUnknown*>(sink)->Release();
  // Starts as a non-null pointer so that the check below shows a failed query clearing its output.
  void* none = &sink;
  EXPECT_EQ(graph.QueryInterface(IID_IBaseFilter, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(graph.EnumFilters(nullptr), E_NOTIMPL);
}

}  // namespace
