// The filter states without a downstream filter: Pause, Run and Stop from each state, on a
// filter never loaded, a loaded one and one whose open failed, and what each starts.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "streaming/reader_output_pin.h"
#include "streaming/stream_thread.h"
#include "tests/filter/source_filter_fixture.h"

namespace {

using filter_test::LeakCheckedTest;
using filter_test::OwnedFilter;
using testing_support::TempFile;

FILTER_STATE StateOf(const OwnedFilter& filter) {
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter.BaseFilter()->GetState(0, &state), S_OK);
  return state;
}

bool WorkerRuns(const OwnedFilter& filter) {
  CReaderStreamThread* worker = filter->StreamThread();
  return worker != nullptr && worker->ThreadExists();
}

// The kernel's id of the calling thread.
long KernelThreadId() { return syscall(SYS_gettid); }

// Whether the thread of kernel id `tid` in this process sleeps in the kernel ('S'), as a
// thread does that waits for a lock another thread holds.
bool ThreadSleeps(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses and may hold spaces.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

class FilterStateTest : public LeakCheckedTest {
 protected:
  TempFile amr{filter_test::Amr12200(50).Bytes(), ".amr"};
  TempFile junk{std::vector<uint8_t>(100, 0x11), ".aac"};
};

TEST_F(FilterStateTest, ANeverLoadedFilterChangesStateButStartsNothing) {
  OwnedFilter filter;
  EXPECT_EQ(filter.BaseFilter()->Pause(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);
  EXPECT_FALSE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_EQ(StateOf(filter), State_Running);
  EXPECT_FALSE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
}

TEST_F(FilterStateTest, ALoadedFilterStartsTheWorkerWhenItLeavesStoppedAndEndsItOnStop) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  EXPECT_FALSE(WorkerRuns(filter));

  EXPECT_EQ(filter.BaseFilter()->Pause(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);
  EXPECT_TRUE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Pause(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);

  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_EQ(StateOf(filter), State_Running);
  EXPECT_EQ(filter.BaseFilter()->Pause(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);
  EXPECT_TRUE(WorkerRuns(filter));

  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  EXPECT_FALSE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
}

TEST_F(FilterStateTest, RunFromStoppedPassesThroughPauseAndStartsTheWorker) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_EQ(StateOf(filter), State_Running);
  EXPECT_TRUE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_FALSE(WorkerRuns(filter));
  // A second cycle starts a new worker thread.
  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_TRUE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
}

TEST_F(FilterStateTest, AnUnconnectedPinIsNeitherActivatedNorDeactivated) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  auto* pin = static_cast<CReaderOutputPin*>(filter->GetPin(0));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_EQ(pin->OutputQueue(), nullptr);
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(pin->OutputQueue(), nullptr);
}

TEST_F(FilterStateTest, AfterAFailedOpenPauseAndStopChangeNothing) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(junk.Path()), S_FALSE);
  EXPECT_EQ(filter.BaseFilter()->Pause(), S_FALSE);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  EXPECT_FALSE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  EXPECT_FALSE(WorkerRuns(filter));
}

TEST_F(FilterStateTest, AfterAFailedOpenRunStartsNothingAndStopStillStopsTheFilter) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(junk.Path()), S_FALSE);
  // The pause inside Run answers S_FALSE, which is no failure.
  EXPECT_EQ(filter.BaseFilter()->Run(0), S_OK);
  EXPECT_FALSE(WorkerRuns(filter));
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped) << "a Stop that succeeds leaves the filter stopped";
}

// A state change holds the filter's lock from start to end. A Pause that comes while a Stop
// of the paused filter is under way waits for it, and pauses the filter that the Stop left
// stopped, instead of answering at once from the state the Stop is about to leave.
TEST_F(FilterStateTest, APauseDuringAStopWaitsForItAndPausesTheStoppedFilter) {
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  ASSERT_EQ(filter.BaseFilter()->Pause(), S_OK);

  std::atomic<long> pauser{0};
  std::atomic<bool> answered{false};
  HRESULT paused = E_FAIL;
  std::thread other;
  {
    // The graph's thread begins a Stop: it holds the lock that every state change takes.
    CAutoLock stopping(filter->pStateLock());
    other = std::thread([&] {
      pauser = KernelThreadId();
      paused = filter.BaseFilter()->Pause();
      answered = true;
    });
    // Until the other thread has answered or waits in the kernel; a guard, nothing is timed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && (pauser == 0 || !ThreadSleeps(pauser)) &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    EXPECT_FALSE(answered) << "Pause answered while a Stop held the filter's lock";
    EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
  }
  other.join();
  EXPECT_EQ(paused, S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);
  EXPECT_TRUE(WorkerRuns(filter)) << "the Pause after the Stop starts the stream again";
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);
}

TEST_F(FilterStateTest, ALoadedFilterLeftPausedOrRunningIsDestroyedCleanly) {
  for (bool run : {false, true}) {
    OwnedFilter filter;
    ASSERT_EQ(filter.Load(amr.Path()), S_OK);
    EXPECT_EQ(run ? filter.BaseFilter()->Run(0) : filter.BaseFilter()->Pause(), S_OK);
    EXPECT_TRUE(WorkerRuns(filter));
  }
}

}  // namespace
