// The streaming worker: its commands and their order, the loop's discontinuities, end of
// stream and errors, and back-pressure from a sink that keeps its samples, through a scripted
// reader filter in the platform graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "platform/graph/filter_graph.h"
#include "platform/graph/recording_sink.h"
#include "tests/streaming_pin/fake_reader_filter.h"

namespace {

// Only to keep a broken build from hanging; nothing is timed.
constexpr DWORD kWaitMs = 30000;
// REFERENCE_TIME counts units of 100 ns, so a frame lasts 20 ms and frame 50 starts at 10,000,000,
// one second into the stream.
constexpr REFERENCE_TIME kFrameTime = 200000;

// {6C0D4E21-8A3B-4F5C-9D6E-7F8091A2B3C4}
NORVANE_DEFINE_GUID(kTestSubtype, 0x6c0d4e21, 0x8a3b, 0x4f5c, 0x9d, 0x6e, 0x7f, 0x80, 0x91, 0xa2,
                    0xb3, 0xc4);

// No format block is attached: the zeroed struct leaves its pointer null and its size 0, so the
// type can be held by value with nothing to free.
AM_MEDIA_TYPE TestType() {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = kTestSubtype;
  type.formattype = FORMAT_None;
  return type;
}

// Only the frame count is set here. A test that needs another source setting changes the returned
// script before it builds its rig.
FakeScript Frames(int count) {
  FakeScript script;
  script.frameCount = count;
  return script;
}

// Reads the frame number from the first four bytes of the sample, lowest byte first: 0x58 0x02
// 0x00 0x00 is 88 + 512 = 600. A sample too short to hold the number gives -1, which matches no
// value that Range() produces here.
int FrameIndexOf(const SinkRecord& sample) {
  if (sample.bytes.size() < 4) return -1;
  return sample.bytes[0] | sample.bytes[1] << 8 | sample.bytes[2] << 16 | sample.bytes[3] << 24;
}

// Keeps arrival order and skips segments, flushes and ends of stream, so one comparison with
// Range() catches a lost, repeated or misplaced frame.
std::vector<int> FrameIndices(const std::vector<SinkRecord>& records) {
  std::vector<int> indices;
  for (const SinkRecord& record : records) {
    if (record.kind == SinkRecord::Kind::Sample) indices.push_back(FrameIndexOf(record));
  }
  return indices;
}

// The end is excluded: Range(50, 120) holds 50 to 119, which is 70 values. It is empty when first
// is not below end.
std::vector<int> Range(int first, int end) {
  std::vector<int> values;
  for (int i = first; i < end; ++i) values.push_back(i);
  return values;
}

// What arrived after the last end of flush.
std::vector<SinkRecord> AfterLastEndFlush(const std::vector<SinkRecord>& records) {
  // The search runs backwards, so earlier flushes do not matter. The base() of a reverse iterator
  // points one element further on, which leaves the EndFlush itself out: for Sample, EndFlush,
  // NewSegment, Sample the result is the last two records.
  auto last = std::find_if(records.rbegin(), records.rend(), [](const SinkRecord& r) {
    return r.kind == SinkRecord::Kind::EndFlush;
  });
  // Without a flush the answer is empty rather than the whole list, so callers check the size
  // before they index into it.
  if (last == records.rend()) return {};
  return std::vector<SinkRecord>(last.base(), records.end());
}

// Entries are compared whole, so counting "fill" does not include "fill+disc".
size_t CountOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

size_t EventCount(const std::vector<GraphEvent>& events, LONG code) {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                           [code](const GraphEvent& e) { return e.code == code; }));
}

// The scripted reader connected to a recording sink in a graph of their own.
struct Rig {
  // The chain of && stops at the first step that fails, and `ok` then stays false with the reader
  // possibly null. Each test therefore asserts `ok` before it touches the rig. The extra AddRef on
  // the sink gives the rig a reference of its own, which the destructor gives back.
  explicit Rig(const FakeScript& script) {
    reader = FakeReaderFilter::Create(script, &type);
    HRESULT hr = S_OK;
    sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    ok = reader != nullptr && hr == S_OK && graph.AddFilter(reader, WSTR("reader")) == S_OK &&
         graph.AddFilter(sink, WSTR("sink")) == S_OK &&
         graph.ConnectDirect(reader->OutputPin(), sink->InputPin(), nullptr) == S_OK;
  }
  // A test that leaves early on a failed assertion can have the worker still held at the gate, and
  // stopping has to wait for that worker. Opening the gate with -1, which means no limit, must
  // therefore come before the graph is stopped. Both references are released while the graph
  // member still exists, since members are destroyed after this body.
  ~Rig() {
    if (reader != nullptr) reader->SetFillPermits(-1);
    // Downstream first: the sink lets go of what it holds before the worker is stopped.
    graph.Stop();
    sink->Release();
    if (reader != nullptr) reader->Release();
  }
  // A copy would release the same reader and sink a second time.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  CReaderStreamThread* Worker() { return reader->StreamThread(); }

  // Takes the seeking interface from the output pin and lets go of it before returning. The stop
  // position is null because its flag says it is not to be changed. While the graph runs, the seek
  // needs an answer from the worker, so a test that holds the worker at the gate must call this
  // from another thread.
  HRESULT SeekTo(REFERENCE_TIME start) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = reader->OutputPin()->QueryInterface(IID_IMediaSeeking,
                                                     reinterpret_cast<void**>(&seeking));
    if (FAILED(hr)) return hr;
    hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                               AM_SEEKING_NoPositioning);
    seeking->Release();
    return hr;
  }

  // Runs the graph with the worker held inside its third buffer.
  void RunToThirdBuffer() {
    // The permits are set before Run() so that the worker cannot get past the gate first. Two
    // fills go through and the third waits, which gives the tests a fixed point to send a command
    // from. The helper returns void because the ASSERT macros require it.
    reader->SetFillPermits(2);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_TRUE(reader->WaitAtGate(kWaitMs));
  }

  // Lets the held buffer finish once `command`, started on another thread, is waiting for
  // the worker; answers the command's result.
  HRESULT FinishBufferUnder(std::future<HRESULT>& command, int permitsAfter = -1) {
    // The order matters: if the gate opened before the command was pending, the loop could fill
    // more buffers first and the logs compared later would vary. The held buffer uses up one
    // permit itself, so permitsAfter = 1 finishes it and stops the next one at the gate, while -1
    // lets the stream run on. The future is spent by get(), so each one serves a single call.
    EXPECT_TRUE(reader->WaitForPendingRequest(kWaitMs));
    reader->SetFillPermits(permitsAfter);
    return command.get();
  }

  // Declared ahead of the graph and the filters, so it is already filled in when the constructor
  // passes its address to the reader.
  AM_MEDIA_TYPE type = TestType();
  CFilterGraph graph;
  FakeReaderFilter* reader = nullptr;
  CRecordingSink* sink = nullptr;
  bool ok = false;
};

TEST(StreamThreadTest, AWholeStreamArrivesOnceInOrderThenEnds) {
  // 600 frames of 1500 bytes go round the 400,000-byte ring more than twice.
  Rig rig(Frames(600));
  ASSERT_TRUE(rig.ok);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));

  const std::vector<SinkRecord> samples = rig.sink->Samples();
  ASSERT_EQ(samples.size(), 600u);
  // Frame 3, for example, must run from 600,000 to 800,000. The payload is checked against the
  // frame's own index, so a region overwritten too early as the ring wraps would show up here.
  // Only the first sample may carry the discontinuity.
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const SinkRecord& s = samples[i];
    ASSERT_EQ(s.length, 1500);
    ASSERT_TRUE(FrameBytesMatch(static_cast<int>(i), s.bytes.data(), s.length));
    EXPECT_TRUE(s.timeSet);
    EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
    EXPECT_EQ(s.stop, s.start + kFrameTime);
    EXPECT_TRUE(s.syncPoint);
    EXPECT_EQ(s.discontinuity, i == 0);
  }
  const std::vector<SinkRecord> records = rig.sink->Records();
  EXPECT_EQ(records.front().kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(records.back().kind, SinkRecord::Kind::EndOfStream);

  const std::vector<std::string> log = rig.reader->Log();
  ASSERT_FALSE(log.empty());
  // The log holds the reader's side of the stream: "fill+disc" is a fill made with the
  // discontinuity pending, "fill" is any other, and "eos" must be the last thing the loop does.
  EXPECT_EQ(log.front(), "fill+disc");
  EXPECT_EQ(CountOf(log, "fill+disc"), 1u);
  EXPECT_EQ(log.back(), "eos");
  EXPECT_EQ(CountOf(log, "eos"), 1u);
}

// Run() on a worker that is already running is a request like any other: the loop finishes its
// buffer, returns and is entered again, and entering it is what sets the discontinuity.
TEST(StreamThreadTest, ASecondRunMarksTheNextBufferDiscontinuousAgain) {
  Rig rig(Frames(120));
  ASSERT_TRUE(rig.ok);
  rig.RunToThirdBuffer();
  // Run() waits for the worker's answer, and the worker is held at the gate, so a call from this
  // thread would block before the gate could be opened.
  auto run = std::async(std::launch::async, [&] { return rig.Worker()->Run(); });
  // The third buffer finishes and the loop starts afresh, its first buffer at the gate.
  EXPECT_EQ(rig.FinishBufferUnder(run, 1), S_OK);
  ASSERT_TRUE(rig.reader->WaitAtGate(kWaitMs));
  // The restarted loop is already at the gate, but a fill is logged only after it has passed, so
  // there are still three entries.
  EXPECT_EQ(rig.reader->Log(), (std::vector<std::string>{"fill+disc", "fill", "fill"}));

  rig.reader->SetFillPermits(-1);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  const std::vector<std::string> log = rig.reader->Log();
  // Guards the two indexed reads below.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], "fill+disc");
  EXPECT_EQ(log[4], "fill");
  EXPECT_EQ(CountOf(log, "fill+disc"), 2u);
  // A run request does not move the source: every frame still arrives once.
  EXPECT_EQ(FrameIndices(rig.sink->Records()), Range(0, 120));
}

TEST(StreamThreadTest, SeekWhileRunningFlushesPausesRepositionsAndRunsInThatOrder) {
  Rig rig(Frames(120));
  ASSERT_TRUE(rig.ok);
  rig.RunToThirdBuffer();
  // Frame 50 starts at 50 * 200,000 = 10,000,000.
  const REFERENCE_TIME target = 50 * kFrameTime;
  auto seek = std::async(std::launch::async, [&] { return rig.SeekTo(target); });
  EXPECT_EQ(rig.FinishBufferUnder(seek), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));

  std::vector<std::string> log = rig.reader->Log();
  ASSERT_GE(log.size(), 7u);
  // The buffer in progress when the flush began is finished before the pause is answered;
  // nothing is filled between the pause and the repositioning.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
            (std::vector<std::string>{"fill+disc", "fill", "begin-flush:running", "fill",
                                      "end-flush:paused", "seek:paused", "fill+disc"}));
  EXPECT_EQ(rig.Worker()->State(), CStreamThread::Running);
  // The position reported is the target of the last seek, not the progress of streaming: all
  // frames up to 119 have been delivered by now.
  EXPECT_EQ(rig.reader->Pin()->Seeking()->CurrentPosition(), target);

  const std::vector<SinkRecord> after = AfterLastEndFlush(rig.sink->Records());
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[0].segmentStart, target);
  EXPECT_EQ(after[0].segmentStop, rig.reader->Pin()->Seeking()->Duration());
  EXPECT_TRUE(after[1].discontinuity);
  // Sample times count from the start of the segment. Frame 50 is stamped 0, and the segment start
  // carries the 10,000,000.
  EXPECT_EQ(after[1].start, 0);
  EXPECT_EQ(FrameIndices(after), Range(50, 120));
}

// With the loop not running there is nothing to flush and no state to restore, so the seek adds a
// single log entry and leaves the worker as it found it.
TEST(StreamThreadTest, SeekWhilePausedOrStoppedOnlyRepositions) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "stopped");
    Rig rig(Frames(40));
    ASSERT_TRUE(rig.ok);
    if (paused) {
      rig.RunToThirdBuffer();
      // The pause goes through the held buffer like the other commands. It leaves the gate open,
      // so the later Run() is not stopped there.
      auto pause = std::async(std::launch::async, [&] { return rig.Worker()->Pause(); });
      EXPECT_EQ(rig.FinishBufferUnder(pause), S_OK);
    }
    // The paused case already has fills in its log. Remembering the length lets the check below
    // look only at what the seek added.
    const size_t logBefore = rig.reader->Log().size();
    const CStreamThread::WorkerState stateBefore = rig.Worker()->State();

    EXPECT_EQ(rig.SeekTo(20 * kFrameTime), S_OK);
    const std::vector<std::string> log = rig.reader->Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + logBefore, log.end()),
              (std::vector<std::string>{paused ? "seek:paused" : "seek:stopped"}));
    EXPECT_EQ(rig.Worker()->State(), stateBefore);
    // Position() counts frames, not time: 20 * 200,000 = 4,000,000 must land on frame 20.
    EXPECT_EQ(rig.reader->Position(), 20);

    // Streaming resumes at the new position.
    if (paused) {
      EXPECT_EQ(rig.Worker()->Run(), S_OK);
    } else {
      // Seeking a stopped worker must not start its thread; running the graph does that.
      EXPECT_EQ(rig.Worker()->ThreadExists(), FALSE);
      ASSERT_EQ(rig.graph.Run(), S_OK);
    }
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
    const std::vector<int> indices = FrameIndices(rig.sink->Records());
    ASSERT_FALSE(indices.empty());
    // In the paused case the sink also has the frames from before the pause, so the comparison
    // starts at the first 20. If frame 20 never came, the range is empty and the check fails.
    EXPECT_EQ(std::vector<int>(std::find(indices.begin(), indices.end(), 20), indices.end()),
              Range(20, 40));
    EXPECT_EQ(CountOf(rig.reader->Log(), "begin-flush:running"), 0u);
  }
}

// A seek to the duration leaves no frame to read, so the restarted loop goes straight to the end
// of the stream without logging a fill.
TEST(StreamThreadTest, ASeekToTheEndWhileRunningEndsTheStreamAtOnce) {
  Rig rig(Frames(120));
  ASSERT_TRUE(rig.ok);
  rig.RunToThirdBuffer();
  const REFERENCE_TIME end = rig.reader->Pin()->Seeking()->Duration();
  auto seek = std::async(std::launch::async, [&] { return rig.SeekTo(end); });
  EXPECT_EQ(rig.FinishBufferUnder(seek), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));

  const std::vector<std::string> log = rig.reader->Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"end-flush:paused", "seek:paused", "eos"}));
  // No frame after the flush: only the segment it left pending, then the end.
  const std::vector<SinkRecord> after = AfterLastEndFlush(rig.sink->Records());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[1].kind, SinkRecord::Kind::EndOfStream);
}

TEST(StreamThreadTest, CommandsWithoutAThreadOrAllocatorChangeNothing) {
  Rig rig(Frames(10));
  ASSERT_TRUE(rig.ok);
  CSequentialAllocator* allocator = rig.reader->SequentialAllocator();

  // A worker that never ran: nothing to stop, and the allocator is left as it is.
  ASSERT_EQ(allocator->Commit(), S_OK);
  // The allocator was committed by hand first so that a Stop() without a thread can be seen to
  // leave it alone: S_FALSE comes back, and GetBuffer() below still succeeds, which it would not
  // after a decommit.
  EXPECT_EQ(rig.Worker()->Stop(), S_FALSE);
  EXPECT_EQ(rig.Worker()->Pause(), E_UNEXPECTED);
  IMediaSample* region = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&region, nullptr, nullptr, 0), S_OK);
  ASSERT_NE(region, nullptr);
  region->Release();
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(rig.Worker()->State(), CStreamThread::Stopped);

  // No allocator at all.
  CReaderStreamThread bare(rig.reader);
  EXPECT_EQ(bare.Run(), E_UNEXPECTED);
  EXPECT_EQ(bare.State(), CStreamThread::Stopped);
  EXPECT_FALSE(bare.ThreadExists());

  // An allocator that cannot commit: its failure, and no thread.
  HRESULT hr = S_OK;
  auto* refusing = new CSequentialAllocator(&hr);
  refusing->AddRef();
  // Attaching sets a geometry of its own, so the prefix has to be put in afterwards.
  // SetProperties() accepts 4 buffers of 4000 bytes with a prefix of 16, and it is the commit
  // inside Run() that refuses them.
  ASSERT_EQ(bare.AttachAllocator(refusing), S_OK);
  ALLOCATOR_PROPERTIES withPrefix = {4, 4000, 1, 16};
  ALLOCATOR_PROPERTIES actual = {};
  ASSERT_EQ(refusing->SetProperties(&withPrefix, &actual), S_OK);
  const HRESULT commitFailure = bare.Run();
  EXPECT_TRUE(FAILED(commitFailure));
  // Run() must hand on the allocator's own code rather than a general failure.
  EXPECT_NE(commitFailure, E_FAIL);
  EXPECT_FALSE(bare.ThreadExists());
  EXPECT_EQ(bare.State(), CStreamThread::Stopped);
  EXPECT_EQ(bare.Pause(), E_UNEXPECTED);
  // Detaching gives up the worker's reference, which is why the Release() below reaches zero.
  EXPECT_EQ(bare.DetachAllocator(), S_OK);
  EXPECT_EQ(refusing->Release(), 0u);
}

TEST(StreamThreadTest, AttachingKeepsOneAllocatorWithTheDefaultGeometry) {
  FakeScript script = Frames(10);
  // A region size of 0 leaves the default geometry in place: 100 regions of 64,000 bytes,
  // 6,400,000 in all.
  script.regionSize = 0;
  Rig rig(script);
  ASSERT_TRUE(rig.ok);
  ALLOCATOR_PROPERTIES properties = {};
  ASSERT_EQ(rig.reader->SequentialAllocator()->GetProperties(&properties), S_OK);
  EXPECT_EQ(properties.cBuffers, 100);
  EXPECT_EQ(properties.cbBuffer, 64000);
  EXPECT_EQ(properties.cbAlign, 1);
  EXPECT_EQ(properties.cbPrefix, 0);

  HRESULT hr = S_OK;
  auto* first = new CSequentialAllocator(&hr);
  auto* second = new CSequentialAllocator(&hr);
  auto* committed = new CSequentialAllocator(&hr);
  ASSERT_EQ(hr, S_OK);
  for (CSequentialAllocator* a : {first, second, committed}) a->AddRef();
  // Release() returns the count that remains, so an AddRef() and Release() pair reads it without
  // changing it. A result of 2 is the test's reference plus the worker's; 1 is the test's alone.
  auto references = [](CSequentialAllocator* a) {
    a->AddRef();
    return a->Release();
  };
  {
    // The inner scope destroys the worker before the final releases, so those can expect a count
    // of zero.
    CReaderStreamThread worker(rig.reader);
    ASSERT_EQ(worker.AttachAllocator(first), S_OK);
    EXPECT_EQ(references(first), 2u);
    // Attaching another lets go of the first.
    ASSERT_EQ(worker.AttachAllocator(second), S_OK);
    EXPECT_EQ(references(first), 1u);
    EXPECT_EQ(references(second), 2u);

    // Refused properties detach the allocator again.
    ALLOCATOR_PROPERTIES small = {2, 100, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    // Once committed, an allocator refuses new properties, which makes the attach fail after the
    // previous allocator has been let go. The worker then has none: both counts are back to 1 and
    // Run() answers E_UNEXPECTED.
    ASSERT_EQ(committed->SetProperties(&small, &actual), S_OK);
    ASSERT_EQ(committed->Commit(), S_OK);
    EXPECT_EQ(worker.AttachAllocator(committed), VFW_E_ALREADY_COMMITTED);
    EXPECT_EQ(references(committed), 1u);
    EXPECT_EQ(references(second), 1u);
    EXPECT_EQ(worker.Run(), E_UNEXPECTED);
  }
  committed->Decommit();
  for (CSequentialAllocator* a : {first, second, committed}) EXPECT_EQ(a->Release(), 0u);
}

// Each case makes the first read return one code. S_FALSE ends the stream quietly,
// VFW_E_WRONG_STATE is neither reported nor followed by an end of stream, and E_FAIL gives one
// abort event as well as one end of stream.
TEST(StreamThreadTest, ErrorsFromTheSourceEndTheStreamOnceAndReachTheGraphOnlyAsFailures) {
  struct Case {
    const char* name;
    HRESULT read;
    size_t aborts;
    size_t endsOfStream;
  };
  const Case cases[] = {
      {"source exhausted", S_FALSE, 0, 1},
      {"wrong state is dropped", VFW_E_WRONG_STATE, 0, 0},
      {"failure", E_FAIL, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Frames(40));
    ASSERT_TRUE(rig.ok);
    rig.reader->FailNextRead(c.read);
    ASSERT_EQ(rig.graph.Run(), S_OK);
    // A log entry proves that the loop has been entered. A pause sent earlier could be answered
    // before the scripted read was reached.
    ASSERT_TRUE(PollUntil([&] { return !rig.reader->Log().empty(); }, kWaitMs));
    // The pause is answered only once the loop has returned, so its work is complete.
    ASSERT_EQ(rig.Worker()->Pause(), S_OK);

    EXPECT_EQ(rig.reader->Log().front(), "fill+disc");
    EXPECT_EQ(CountOf(rig.reader->Log(), "eos"), c.endsOfStream);
    // The sink is given time to receive the end before its count is read. The dropped case has no
    // end to wait for.
    if (c.endsOfStream != 0) {
      ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
    }
    EXPECT_EQ(rig.sink->EndOfStreamCount(), static_cast<LONG>(c.endsOfStream));
    const std::vector<GraphEvent> events = rig.graph.Events();
    EXPECT_EQ(EventCount(events, EC_ERRORABORT), c.aborts);
    for (const GraphEvent& e : events) {
      if (e.code == EC_ERRORABORT) {
        // The event carries the HRESULT in its first parameter. Widening both sides from the same
        // signed type keeps the sign, so a failure code compares equal in 64 bits too.
        EXPECT_EQ(e.param1, static_cast<LONG_PTR>(c.read));
        EXPECT_EQ(e.param2, 0);
      }
    }
    EXPECT_EQ(rig.sink->SampleCount(), 0u);
  }
}

// The allocator is decommitted under the running loop after 10 frames, so the failure comes from
// getting a buffer and not from the source.
TEST(StreamThreadTest, ABufferThatCannotBeHadAbortsWithNotCommitted) {
  Rig rig(Frames(200));
  ASSERT_TRUE(rig.ok);
  rig.reader->DecommitAfterFrames(10);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  LONG_PTR code = 0;
  ASSERT_TRUE(rig.graph.WaitForEvent(EC_ERRORABORT, kWaitMs, &code));
  EXPECT_EQ(code, static_cast<LONG_PTR>(VFW_E_NOT_COMMITTED));
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  // The thread survives the error and still answers commands.
  EXPECT_EQ(rig.Worker()->Pause(), S_OK);
  EXPECT_LT(rig.reader->FramesRead(), 200);
}

TEST(StreamThreadTest, HeldSamplesMakeTheWorkerWaitAndAFlushFreesIt) {
  // 1000 frames need 375 regions: the ring of 100 runs dry while the sink holds everything.
  Rig rig(Frames(1000));
  ASSERT_TRUE(rig.ok);
  CSequentialAllocator* allocator = rig.reader->SequentialAllocator();
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  // A waiting count of 1 means that the worker is blocked inside the allocator, not merely slow.
  // The frame count read next has therefore stopped moving.
  ASSERT_TRUE(PollUntil([&] { return allocator->WaitingCount() == 1; }, kWaitMs));
  const int readBeforeSeek = rig.reader->FramesRead();
  EXPECT_LT(readBeforeSeek, 1000);

  // The flush makes the sink let go, so the pause can be answered.
  rig.sink->StopHolding();
  // Called straight from this thread, unlike the seeks at the gate: the flush itself releases the
  // regions that the worker is waiting for, so nobody else has to free it.
  EXPECT_EQ(rig.SeekTo(10 * kFrameTime), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));

  const std::vector<SinkRecord> after = AfterLastEndFlush(rig.sink->Records());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[0].segmentStart, 10 * kFrameTime);
  // The frames held before the seek are not delivered again, and the 990 from the new position on
  // arrive once each.
  EXPECT_EQ(FrameIndices(after), Range(10, 1000));
  EXPECT_EQ(rig.sink->HeldCount(), 0u);
}

// 40 frames of 1500 bytes fill 15 regions of 4000 out of 100, so the stream reaches its end
// although the sink gives nothing back.
TEST(StreamThreadTest, StoppingWithSamplesHeldDownstreamNeitherBlocksNorLeaks) {
  Rig rig(Frames(40));
  ASSERT_TRUE(rig.ok);
  CSequentialAllocator* allocator = rig.reader->SequentialAllocator();
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  ASSERT_EQ(rig.sink->HeldCount(), 40u);

  // Only the reader stops; the sink keeps its samples for now.
  ASSERT_EQ(rig.reader->Stop(), S_OK);
  EXPECT_EQ(rig.reader->Pin()->OutputQueue(), nullptr);
  EXPECT_FALSE(rig.Worker()->ThreadExists());
  // The samples outlive the thread and the output queue, and each keeps its region in use. Only
  // when the sink releases them does the free count return to the full ring.
  EXPECT_LT(allocator->FreeRegionCount(), allocator->RegionCount());
  EXPECT_EQ(rig.sink->ReleaseAllHeld(), 40u);
  EXPECT_EQ(allocator->FreeRegionCount(), allocator->RegionCount());

  // The stream had ended, so the next run plays it again from the start.
  rig.sink->StopHolding();
  rig.sink->Clear();
  // Only the reader was stopped above. The graph and the sink have to stop as well before the
  // graph can be run again.
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  // The 2 is the total number of ends seen by this sink. Clear() drops the records but not that
  // count, so waiting for 1 would return at once on the end from the first run.
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
  EXPECT_EQ(FrameIndices(rig.sink->Records()), Range(0, 40));
}

TEST(StreamThreadTest, RestartResumesAStoppedStreamAndRewindsAnEndedOne) {
  Rig rig(Frames(120));
  ASSERT_TRUE(rig.ok);
  rig.RunToThirdBuffer();
  // Stopping waits for the worker to finish its held buffer, so it too is started on another
  // thread.
  auto stop = std::async(std::launch::async, [&] { return rig.graph.Stop(); });
  EXPECT_EQ(rig.FinishBufferUnder(stop), S_OK);
  const int stoppedAt = rig.reader->Position();
  ASSERT_GT(stoppedAt, 0);
  ASSERT_LT(stoppedAt, 120);
  // The source has moved on, but no seek was made, so the seeking position is still 0. The restart
  // must go by where the source stands, not by this value.
  EXPECT_EQ(rig.reader->Pin()->Seeking()->CurrentPosition(), 0);

  // Drops the frames delivered before the stop, so the next check sees only what the second run
  // adds, starting at stoppedAt.
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(FrameIndices(rig.sink->Records()), Range(stoppedAt, 120));

  rig.sink->Clear();
  // This time the stream has reached its end before the stop, so the same stop and run begins
  // again at frame 0 instead of resuming.
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
  EXPECT_EQ(FrameIndices(rig.sink->Records()), Range(0, 120));
}

}  // namespace
