// A file still being written while it plays: a writer in the test appends a real file's
// frames in chunks that cut frames in two, through the stand-in's file calls with a write
// handle that shares reading only, as a recorder's does; the walk's looks at the file's size
// and its clock are the test's. The stream plays on as the file grows, a frame cut by the
// moving end waits for its rest, the graph hears of the new length at most once a second and
// once more when the file settles, and the stream then ends with every frame delivered once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/walk_pacer.h"
#include "tests/integration/stream_rig.h"

namespace {

using stream_test::ExpectedStream;
using stream_test::kWaitMs;
using testing_support::TempFile;
using Clock = std::chrono::steady_clock;

// The walk's looks at the file's size happen when the test says, at the time it sets.
class ManualPacer final : public IWalkPacer {
 public:
  ManualPacer() : tick_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~ManualPacer() { CloseHandle(tick_); }

  Clock::time_point Now() override {
    std::lock_guard hold(lock_);
    return now_;
  }
  void WaitForNextLook(HANDLE wake) override {
    {
      std::lock_guard hold(lock_);
      ++waits_;
    }
    changed_.notify_all();
    HANDLE events[] = {tick_, wake};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
  }

  void Advance(Clock::duration by) {
    std::lock_guard hold(lock_);
    now_ += by;
  }
  // Lets the walk look at the file once and waits until it has done all that the look gave
  // it to do and waits for the next one. With `last`, the look ends the walk: only its start
  // is waited for.
  bool Look(bool last = false) {
    std::unique_lock hold(lock_);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [this] { return waits_ > 0; })) {
      return false;
    }
    const int seen = waits_;
    SetEvent(tick_);
    if (last) return true;
    return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                             [this, seen] { return waits_ > seen; });
  }

 private:
  HANDLE tick_;
  std::mutex lock_;
  std::condition_variable changed_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  int waits_ = 0;
};

// A recorder's handle: writing, sharing reading only.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) {
    const std::u16string name = path.u16string();
    handle_ = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          0, nullptr);
  }
  ~Writer() { Close(); }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Append(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    DWORD written = 0;
    return WriteFile(handle_, bytes.data() + from, static_cast<DWORD>(to - from), &written,
                     nullptr) &&
           written == to - from;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The frames of tests/data file `name` repeated `times`, after one magic for AMR.
std::vector<uint8_t> Recording(const std::string& name, size_t magicBytes, int times) {
  const std::vector<uint8_t> source =
      testing_support::ReadWholeFile(testing_support::DataFile(name));
  std::vector<uint8_t> file(source.begin(), source.begin() + static_cast<ptrdiff_t>(magicBytes));
  for (int i = 0; i < times; ++i) {
    file.insert(file.end(), source.begin() + static_cast<ptrdiff_t>(magicBytes), source.end());
  }
  return file;
}

struct Case {
  const char* name;
  const char* suffix;
  const char* source;
  size_t magicBytes;
  size_t chunk;  // bytes appended per look: no multiple of a frame, so chunks cut frames
};

const Case kCases[] = {
    {"Amr", ".amr", "amrnb_12200.amr", 6, 1001},
    {"AmrWideband", ".awb", "amrwb_23850_dtx.awb", 9, 777},
    {"Adts", ".aac", "aac_lc_48000_stereo_speech.aac", 0, 4099},
};

class GrowingFileTest : public filter_test::LeakCheckedTest,
                        public ::testing::WithParamInterface<Case> {
 protected:
  GrowingFileTest()
      : all(Recording(GetParam().source, GetParam().magicBytes, 3)),
        file(std::vector<uint8_t>{}, GetParam().suffix),
        writer(file.Path()) {
    HRESULT hr = S_OK;
    sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    source->SetWalkPacer(&pacer);
    const TempFile whole(all, GetParam().suffix);
    expected = stream_test::FromFile(whole.Path());
  }
  ~GrowingFileTest() override {
    stream_test::WithinDeadline<HRESULT>("the graph's Stop", [this] { return graph.Stop(); });
    graph.RemoveFilter(source.BaseFilter());
    sink->Release();
  }

  // Writes up to `to` bytes of the recording.
  void WriteTo(size_t to) {
    ASSERT_TRUE(writer.Append(all, written, to));
    written = to;
  }
  // The frames whole in the first `bytes` of the recording, and where the last one stops.
  size_t WholeFrames(size_t bytes) const {
    size_t count = 0;
    while (count < expected.frames.size() &&
           expected.frames[count].offset + expected.frames[count].length <= bytes) {
      ++count;
    }
    return count;
  }
  REFERENCE_TIME DurationOf(size_t frames) const { return expected.SegmentTimes(0)[frames]; }
  LONGLONG Duration() const {
    LONGLONG duration = -1;
    auto* pin = static_cast<CReaderOutputPin*>(source->GetPin(0));
    EXPECT_EQ(pin->Seeking()->GetDuration(&duration), S_OK);
    return duration;
  }
  size_t Events(LONG code) const {
    size_t count = 0;
    for (const GraphEvent& e : graph.Events()) count += e.code == code ? 1 : 0;
    return count;
  }
  // Loads as a player does, waits until the walk has reached the end of what is written (a
  // walk that outlasted Load has then told the graph), and runs.
  void LoadAndRun() {
    ASSERT_EQ(graph.AddFilter(source.BaseFilter(), WSTR("source")), S_OK);
    ASSERT_EQ(graph.AddFilter(sink, WSTR("sink")), S_OK);
    ASSERT_EQ(source.LoadAsAPlayer(file.Path()), S_OK);
    ASSERT_TRUE(stream_test::WaitUntil([this] {
      LONGLONG total = 0;
      LONGLONG current = -1;
      static_cast<IAMOpenProgress*>(source.Get())->QueryProgress(&total, &current);
      return current == total;
    }));
    lengthChangesAtLoad = Events(EC_LENGTH_CHANGED);
    ASSERT_EQ(graph.ConnectFilters(source.BaseFilter(), sink), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
  }

  std::vector<uint8_t> all;
  ExpectedStream expected;
  TempFile file;
  Writer writer;
  size_t written = 0;
  size_t lengthChangesAtLoad = 0;
  ManualPacer pacer;
  filter_test::OwnedFilter source;
  CRecordingSink* sink = nullptr;
  CFilterGraph graph;
};

TEST_P(GrowingFileTest, PlaysOnAsItGrowsAndEndsWithEveryFrameOnceItSettles) {
  ASSERT_TRUE(writer.IsOpen());
  // A third of it, cut inside a frame.
  WriteTo(all.size() / 3 + 5);
  LoadAndRun();
  const REFERENCE_TIME first = DurationOf(WholeFrames(written));
  EXPECT_EQ(Duration(), first) << "the frame the end cuts through is no frame yet";
  ASSERT_TRUE(sink->WaitForSamples(WholeFrames(written), kWaitMs));

  // Chunk by chunk, a look after each, 300 ms apart: the graph hears at most once a second.
  size_t lengthChanges = 0;
  // A walk that outlasted Load told the graph as it reached the end.
  Clock::time_point lastTold = lengthChangesAtLoad > 0 ? pacer.Now() : Clock::time_point::min();
  Clock::time_point now = pacer.Now();
  while (written < all.size()) {
    WriteTo(std::min(all.size(), written + GetParam().chunk));
    pacer.Advance(std::chrono::milliseconds(300));
    now += std::chrono::milliseconds(300);
    ASSERT_TRUE(pacer.Look());
    if (lastTold == Clock::time_point::min() || now - lastTold >= kLengthChangeInterval) {
      ++lengthChanges;
      lastTold = now;
    }
    ASSERT_TRUE(sink->WaitForSamples(WholeFrames(written), kWaitMs)) << written;
    EXPECT_EQ(Duration(), DurationOf(WholeFrames(written))) << written;
  }
  EXPECT_EQ(Events(EC_COMPLETE), 0u) << "the stream ended while the file grew";

  // The recorder is done; the file settles once it has not grown for the settle time.
  writer.Close();
  pacer.Advance(kSettleTime);
  ASSERT_TRUE(pacer.Look(/*last=*/true));
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), expected, 0, 0, 0, SIZE_MAX, first));
  EXPECT_EQ(Duration(), expected.Duration());
  EXPECT_EQ(Events(EC_LENGTH_CHANGED), lengthChangesAtLoad + lengthChanges + 1);
  EXPECT_EQ(Events(EC_ERRORABORT), 0u);
}

TEST_P(GrowingFileTest, ALastFrameCutShortIsJudgedAsInAnyFileOnceTheFileSettles) {
  WriteTo(all.size() / 3 + 5);
  LoadAndRun();
  ASSERT_TRUE(sink->WaitForSamples(WholeFrames(written), kWaitMs));
  // The recorder stops inside the last frame.
  WriteTo(all.size() - 5);
  ASSERT_TRUE(pacer.Look());
  const size_t whole = WholeFrames(written);
  ASSERT_TRUE(sink->WaitForSamples(whole, kWaitMs));
  writer.Close();
  pacer.Advance(kSettleTime);
  ASSERT_TRUE(pacer.Look(/*last=*/true));
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  const std::vector<SinkRecord> samples = sink->Samples();
  if (GetParam().magicBytes > 0) {
    // AMR: the cut frame is the stream's last, with the bytes it has.
    ASSERT_EQ(samples.size(), whole + 1);
    const stream_test::ExpectedFrame& last = expected.frames.back();
    EXPECT_EQ(samples.back().bytes.size(), last.length - 5);
    EXPECT_TRUE(std::equal(samples.back().bytes.begin(), samples.back().bytes.end(),
                           all.begin() + static_cast<ptrdiff_t>(last.offset)));
    EXPECT_EQ(Duration(), expected.Duration());
  } else {
    // ADTS: bytes that are no whole frame never go out.
    EXPECT_EQ(samples.size(), whole);
    EXPECT_EQ(Duration(), DurationOf(whole));
  }
  EXPECT_EQ(Events(EC_ERRORABORT), 0u);
}

TEST_P(GrowingFileTest, ASeekPastTheWrittenEndLandsOnTheLastFrame) {
  WriteTo(all.size() / 2 + 3);
  LoadAndRun();
  const size_t frames = WholeFrames(written);
  ASSERT_TRUE(sink->WaitForSamples(frames, kWaitMs));
  ASSERT_EQ(graph.Stop(), S_OK);
  REFERENCE_TIME far = Duration() * 10;
  auto* pin = static_cast<CReaderOutputPin*>(source->GetPin(0));
  ASSERT_EQ(pin->Seeking()->SetPositions(&far, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  sink->Clear();
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, kWaitMs));
  const std::vector<SinkRecord> samples = sink->Samples();
  const stream_test::ExpectedFrame& last = expected.frames[frames - 1];
  const std::vector<uint8_t> bytes(all.begin() + static_cast<ptrdiff_t>(last.offset),
                                   all.begin() + static_cast<ptrdiff_t>(last.offset + last.length));
  EXPECT_EQ(samples.front().bytes, bytes);
  // And it goes on from there as the file grows.
  WriteTo(std::min(all.size(), written + 3 * GetParam().chunk));
  ASSERT_TRUE(pacer.Look());
  ASSERT_TRUE(sink->WaitForSamples(1 + WholeFrames(written) - frames, kWaitMs));
  EXPECT_EQ(Events(EC_COMPLETE), 0u);
}

TEST_P(GrowingFileTest, AFileThatStartsOverEndsTheStreamAtTheFramesAlreadyFound) {
  WriteTo(all.size() / 2 + 3);
  LoadAndRun();
  const size_t frames = WholeFrames(written);
  ASSERT_TRUE(sink->WaitForSamples(frames, kWaitMs));
  // The recorder starts a new file of the same name: shorter, other content.
  writer.Close();
  Writer again(file.Path());
  ASSERT_TRUE(again.IsOpen());
  ASSERT_TRUE(again.Append(all, 0, all.size() / 4));
  ASSERT_TRUE(pacer.Look(/*last=*/true));
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  // What was found before went out once, and nothing after it; no error.
  EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), expected, 0, 0, 0, frames,
                                          DurationOf(frames)));
  EXPECT_EQ(Events(EC_ERRORABORT), 0u);
}

TEST_P(GrowingFileTest, AFileHeldForWritingEndsOnceItSettlesWithoutANewLength) {
  // A recorder that holds its file but has stopped adding to it: the stream waits at the end
  // until the file settles, and nothing changed, so the graph hears of no new length.
  WriteTo(all.size());
  LoadAndRun();
  ASSERT_TRUE(sink->WaitForSamples(expected.frames.size(), kWaitMs));
  EXPECT_EQ(Events(EC_COMPLETE), 0u);
  pacer.Advance(kSettleTime);
  ASSERT_TRUE(pacer.Look(/*last=*/true));
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), expected, 0, 0, 0));
  EXPECT_EQ(Events(EC_LENGTH_CHANGED), lengthChangesAtLoad);
}

TEST_P(GrowingFileTest, AFileNoLongerBeingWrittenEndsAsAnyFileWithoutWaiting) {
  // Written whole and closed before Load: the walk never looks again before the end.
  WriteTo(all.size());
  writer.Close();
  LoadAndRun();
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), expected, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Files, GrowingFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
