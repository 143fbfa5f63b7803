// A worker that cannot start: the pause still succeeds, and the graph hears why nothing
// streams instead of waiting for a stream that never comes. A filter with no file has nothing
// to start and nothing to report.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/fault_injection.h"
#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using stream_test::ExpectedStream;
using stream_test::kWaitMs;
using stream_test::StreamRig;
using testing_support::TempFile;

class StartFailureTest : public LeakCheckedTest {};

TEST_F(StartFailureTest, AWorkerThatCannotStartIsReportedToTheGraph) {
#ifndef NORVANE_FAULT_INJECTION
  GTEST_SKIP() << "the platform's fault switches are not compiled into this build";
#else
  const ExpectedStream expected = stream_test::FromAdtsBuilder(stream_test::LargeAdts());
  TempFile file{expected.file, ".aac"};
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);

  // No thread can be made: neither the output queue's nor the worker's.
  norvane::fault::FailAfter(norvane::fault::Call::CreateThread, 0);
  EXPECT_EQ(rig.graph.Pause(), S_OK);
  norvane::fault::Reset();

  LONG_PTR reason = 0;
  ASSERT_TRUE(rig.graph.WaitForEvent(EC_ERRORABORT, kWaitMs, &reason));
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(reason)));
  EXPECT_TRUE(rig.sink->Records().empty());

  // Once threads can be made again, a stop and a new run stream the file.
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  EXPECT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(rig.sink->SampleCount(), expected.frames.size());
#endif
}

// Load said what went wrong (or was never called): pausing and running such a filter start
// no worker and send the graph no error of their own.
TEST_F(StartFailureTest, AFilterWithoutAFileStartsNothingAndReportsNothing) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "norvane-no-such-file.amr";
  for (bool loadMissing : {false, true}) {
    SCOPED_TRACE(loadMissing ? "Load of a missing file" : "never loaded");
    filter_test::OwnedFilter source;
    if (loadMissing) {
      ASSERT_EQ(source.Load(missing), E_FAIL);
    }
    CFilterGraph graph;
    ASSERT_EQ(graph.AddFilter(source.BaseFilter(), WSTR("source")), S_OK);

    EXPECT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(source.BaseFilter()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_FALSE(source->StreamThread()->ThreadExists());
    EXPECT_EQ(graph.Stop(), S_OK);
    for (const GraphEvent& event : graph.Events()) {
      EXPECT_NE(event.code, EC_ERRORABORT) << std::hex << event.param1;
    }
  }
}

}  // namespace
