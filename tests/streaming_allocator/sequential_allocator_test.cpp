// CSequentialAllocator: hand-out order and waiting, the window's consumption, tail moves, and the
// allocation step.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/streaming_allocator/allocator_fixture.h"

namespace alloc_test {
namespace {

TEST(SequentialAllocatorHandOut, FollowsAddressOrderWhateverOrderRegionsComeBackIn) {
  SequentialPtr a = MakeSequential(kSmall);
  ASSERT_NE(a->BufferBase(), nullptr);
  EXPECT_EQ(a->RegionSize(), 1000);
  EXPECT_EQ(a->RegionCount(), 8);
  EXPECT_EQ(a->HandOutCursor(), a->BufferBase());
  EXPECT_EQ(a->WindowStart(), a->BufferBase());

  for (int lap = 0; lap < 2; ++lap) {
    std::vector<IMediaSample*> taken;
    for (LONG i = 0; i < 8; ++i) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      EXPECT_EQ(PointerOf(s), RegionAddress(a.get(), i));
      EXPECT_EQ(s->GetActualDataLength(), 1000);
      // With an empty window the region handed out becomes its start.
      EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), i));
      EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), (i + 1) % 8)) << "after region " << i;
      taken.push_back(s);
    }
    // Back in a scrambled order, so that the free list is not in address order.
    for (int i : {5, 2, 7, 0, 3, 6, 1, 4}) EXPECT_EQ(taken[i]->Release(), 0u);
  }
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, LeavesTheStartOfANonEmptyWindowAlone) {
  SequentialPtr a = MakeSequential(kSmall);
  IMediaSample* first = TakeAndAppend(a.get());
  IMediaSample* second = nullptr;
  ASSERT_EQ(a->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), 0));
  a->AppendBuffer(second);
  LONG length = 0;
  EXPECT_EQ(a->GetWindow(&length), RegionAddress(a.get(), 0));
  EXPECT_EQ(length, 2000);
  first->Release();
  second->Release();
  EXPECT_EQ(a->FreeRegionCount(), 6);  // the window still holds both
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, WaitsForTheRegionAtTheCursorWhileOthersAreFree) {
  SequentialPtr a = MakeSequential(kSmall);
  std::vector<IMediaSample*> taken(8);
  for (auto& s : taken) ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  for (LONG i = 1; i < 8; ++i) taken[i]->Release();
  ASSERT_EQ(a->HandOutCursor(), a->BufferBase());

  std::mutex logLock;
  std::vector<std::string> log;
  auto record = [&](std::string event) {
    std::lock_guard guard(logLock);
    log.push_back(std::move(event));
  };
  BlockingGetBuffer waiter(a.get(), [&] { record("handed out"); });
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  ASSERT_FALSE(waiter.Returned());
  EXPECT_EQ(a->FreeRegionCount(), 7);

  record("region 0 back");
  taken[0]->Release();
  waiter.Join();
  ASSERT_EQ(waiter.Result(), S_OK);
  EXPECT_EQ(PointerOf(waiter.Sample()), RegionAddress(a.get(), 0));
  EXPECT_EQ(log, (std::vector<std::string>{"region 0 back", "handed out"}));
  // Regions 1..7 stayed where they were: free, and next in line.
  EXPECT_EQ(a->FreeRegionCount(), 7);
  EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), 1));
  waiter.Sample()->Release();
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, ReleasesOfOtherRegionsDoNotEndTheWait) {
  SequentialPtr a = MakeSequential(kSmall);
  std::vector<IMediaSample*> taken(8);
  for (auto& s : taken) ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

  BlockingGetBuffer waiter(a.get());
  for (LONG i = 7; i >= 1; --i) {
    // Each release wakes the waiter, which looks again and registers once more.
    ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
    ASSERT_FALSE(waiter.Returned()) << "handed out while region 0 was held";
    taken[i]->Release();
  }
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  ASSERT_FALSE(waiter.Returned());
  taken[0]->Release();
  waiter.Join();
  ASSERT_EQ(waiter.Result(), S_OK);
  EXPECT_EQ(PointerOf(waiter.Sample()), RegionAddress(a.get(), 0));
  waiter.Sample()->Release();
  ExpectAllRegionsFree(a.get());
}

// The worker's pending request, as the allocator sees it: a manual-reset event.
struct WakeEvent {
  WakeEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WakeEvent() { CloseHandle(handle); }
  HANDLE handle;
};

TEST(SequentialAllocatorHandOut, TheWakeEventEndsAWaitForARegionAndLeavesTheCursor) {
  SequentialPtr a = MakeSequential(kSmall);
  WakeEvent wake;
  a->SetWakeEvent(wake.handle);
  std::vector<IMediaSample*> taken(8);
  for (auto& s : taken) ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

  {
    BlockingGetBuffer waiter(a.get());
    ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
    ASSERT_FALSE(waiter.Returned());
    SetEvent(wake.handle);
    waiter.Join();
    EXPECT_EQ(waiter.Result(), VFW_E_TIMEOUT);
    EXPECT_EQ(waiter.Sample(), nullptr);
  }
  // While the event stays signalled, a call that would wait answers at once.
  IMediaSample* none = nullptr;
  EXPECT_EQ(a->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(a->HandOutCursor(), a->BufferBase());

  // Answered, the event no longer stops a wait; the region at the cursor is handed out once
  // it comes back, and a free one at once even while the event is signalled.
  ResetEvent(wake.handle);
  BlockingGetBuffer waiter(a.get());
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  taken[0]->Release();
  waiter.Join();
  ASSERT_EQ(waiter.Result(), S_OK);
  EXPECT_EQ(PointerOf(waiter.Sample()), RegionAddress(a.get(), 0));
  SetEvent(wake.handle);
  taken[1]->Release();
  IMediaSample* next = nullptr;
  ASSERT_EQ(a->GetBuffer(&next, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(PointerOf(next), RegionAddress(a.get(), 1));
  next->Release();
  waiter.Sample()->Release();
  for (LONG i = 2; i < 8; ++i) taken[i]->Release();
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, AWakeEventClosedUnderItLeavesTheWaitToTheRegions) {
  SequentialPtr a = MakeSequential(kSmall);
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  a->SetWakeEvent(wake);
  CloseHandle(wake);
  std::vector<IMediaSample*> taken(8);
  for (auto& s : taken) ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BlockingGetBuffer waiter(a.get());
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  EXPECT_FALSE(waiter.Returned());
  taken[0]->Release();
  waiter.Join();
  ASSERT_EQ(waiter.Result(), S_OK);
  EXPECT_EQ(PointerOf(waiter.Sample()), RegionAddress(a.get(), 0));
  EXPECT_EQ(a->WaitingCount(), 0);
  waiter.Sample()->Release();
  for (LONG i = 1; i < 8; ++i) taken[i]->Release();
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, ATailMoveWaitsForItsRegionsWhateverTheWakeEvent) {
  // A move that gave up would leave the window across the end of the block.
  SequentialPtr a = MakeSequential(kSmall);
  WakeEvent wake;
  a->SetWakeEvent(wake.handle);
  SetEvent(wake.handle);
  std::vector<IMediaSample*> regions;
  for (LONG i = 0; i < 8; ++i) regions.push_back(TakeAndAppend(a.get()));
  // Region 0 is held downstream once the worker lets go: consuming all but 100 bytes of the
  // window then needs it for the tail.
  IMediaSample* downstream = regions[0];
  downstream->AddRef();
  for (IMediaSample* r : regions) r->Release();
  std::atomic<bool> moved{false};
  HRESULT consumed = E_FAIL;
  std::thread worker([&] {
    consumed = a->Consume(8 * 1000 - 100);
    moved = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return a->WaitingCount() == 1 || moved; }));
  EXPECT_FALSE(moved) << "the tail move did not wait for region 0";
  downstream->Release();
  worker.join();
  EXPECT_EQ(consumed, S_OK);
  EXPECT_EQ(Offset(a.get(), a->WindowStart()), 900);
  EXPECT_EQ(a->WindowLength(), 100);
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorHandOut, AnswersNotCommittedBeforeCommitAfterDecommitAndToAWaiter) {
  SequentialPtr fresh = MakeSequential(kSmall, /*commit=*/false);
  IMediaSample* s = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(fresh->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(fresh->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);

  SequentialPtr a = MakeSequential(kSmall);
  std::vector<IMediaSample*> taken(8);
  for (auto& t : taken) ASSERT_EQ(a->GetBuffer(&t, nullptr, nullptr, 0), S_OK);
  for (LONG i = 1; i < 8; ++i) taken[i]->Release();

  // Decommitted while waiting for region 0.
  BlockingGetBuffer waiter(a.get());
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  ASSERT_FALSE(waiter.Returned());
  EXPECT_EQ(a->Decommit(), S_OK);
  waiter.Join();
  EXPECT_EQ(waiter.Result(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(waiter.Sample(), nullptr);

  // And after the decommit, even with regions free (AM_GBF_NOWAIT changes nothing).
  s = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(s, nullptr);

  // The region still out completes the decommit when it comes back.
  taken[0]->Release();
  ExpectAllRegionsFree(a.get());
}

// A fill that took region `first` with GetBuffer then appends the regions after it that are
// free now, up to `most`: in address order, until a region that downstream still holds from
// the lap before, or the end of the block.
struct FreeRegionsCase {
  const char* name;
  LONG first;
  std::set<LONG> held;
  LONG most;
  LONG windowBytes;
  LONG appended;
};

void PrintTo(const FreeRegionsCase& c, std::ostream* os) { *os << c.name; }

class SequentialAllocatorFreeRegions : public ::testing::TestWithParam<FreeRegionsCase> {};

TEST_P(SequentialAllocatorFreeRegions, AppendsTheFreeRegionsThatFollowInOrder) {
  const FreeRegionsCase& c = GetParam();
  SequentialPtr a = MakeSequential(kSmall);
  // A first lap, of which downstream keeps the held regions.
  std::vector<IMediaSample*> lap;
  for (LONG i = 0; i < 8; ++i) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    lap.push_back(s);
  }
  for (LONG i = 0; i < 8; ++i) {
    if (c.held.count(i) == 0) lap[i]->Release();
  }
  for (LONG i = 0; i < c.first; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);

  IMediaSample* taken = TakeAndAppend(a.get());
  ASSERT_EQ(PointerOf(taken), RegionAddress(a.get(), c.first));
  EXPECT_EQ(a->AppendFreeRegions(c.most, c.windowBytes), c.appended);

  EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), c.first));
  EXPECT_EQ(a->WindowLength(), (1 + c.appended) * 1000);
  EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), (c.first + 1 + c.appended) % 8));
  for (LONG i = 0; i < 8; ++i) {
    const bool inWindow = i >= c.first && i <= c.first + c.appended;
    EXPECT_EQ(a->IsRegionFree(i), !inWindow && c.held.count(i) == 0) << "region " << i;
  }
  // Each appended region goes back when the window leaves it, like the one taken.
  taken->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  for (LONG i : c.held) lap[i]->Release();
  ExpectAllRegionsFree(a.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequentialAllocatorFreeRegions,
    ::testing::Values(FreeRegionsCase{"AllFree", 0, {}, 3, 8000, 3},
                      FreeRegionsCase{"StopsAtAHeldRegion", 0, {3, 5}, 7, 8000, 2},
                      FreeRegionsCase{"TheNextIsHeld", 1, {2}, 4, 8000, 0},
                      FreeRegionsCase{"StopsAtTheEndOfTheBlock", 5, {}, 7, 8000, 2},
                      FreeRegionsCase{"StopsWhereTheWindowWouldPassItsBytes", 0, {}, 7, 3500, 2},
                      FreeRegionsCase{"AWindowAtItsBytesTakesNothing", 2, {}, 7, 1000, 0},
                      FreeRegionsCase{"NoneAsked", 0, {}, 0, 8000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SequentialAllocatorFreeRegionsEdges, AFillThatReachesTheBlockEndMovesItsTailToTheFront) {
  SequentialPtr a = MakeSequential(kSmall);
  for (LONG i = 0; i < 5; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);
  IMediaSample* taken = TakeAndAppend(a.get());
  ASSERT_EQ(a->AppendFreeRegions(7, 8000), 2);
  FillPattern(a.get(), a->WindowStart(), a->WindowLength());
  const ptrdiff_t tailFrom = Offset(a.get(), a->WindowStart()) + 2900;

  // All but 100 bytes cut: the tail moves below region 1, which the next GetBuffer hands out.
  ASSERT_EQ(a->Consume(2900), S_OK);
  taken->Release();
  EXPECT_EQ(a->WindowLength(), 100);
  EXPECT_EQ(a->WindowStart() + a->WindowLength(), a->HandOutCursor());
  for (LONG i = 0; i < 100; ++i) {
    ASSERT_EQ(a->WindowStart()[i], PatternAt(tailFrom + i)) << "byte " << i;
  }
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorFreeRegionsEdges, AppendsNothingToAWindowThatDoesNotEndAtTheCursor) {
  SequentialPtr a = MakeSequential(kSmall);
  IMediaSample* r0 = nullptr;
  ASSERT_EQ(a->GetBuffer(&r0, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(r0->SetActualDataLength(400), S_OK);
  a->AppendBuffer(r0);
  EXPECT_EQ(a->AppendFreeRegions(3, 8000), 0);
  EXPECT_EQ(a->WindowLength(), 400);
  EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), 1));
  ASSERT_EQ(r0->SetActualDataLength(1000), S_OK);
  r0->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);

  // Nor to an empty window, nor once decommitted.
  EXPECT_EQ(a->AppendFreeRegions(3, 8000), 0);
  IMediaSample* r1 = TakeAndAppend(a.get());
  ASSERT_EQ(a->Decommit(), S_OK);
  EXPECT_EQ(a->AppendFreeRegions(3, 8000), 0);
  EXPECT_EQ(a->WindowLength(), 1000);
  r1->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
}

// The window after three whole regions (0, 1, 2) were appended and then the counts consumed.
struct ConsumeCase {
  const char* name;
  std::vector<LONG> counts;
  ptrdiff_t startOffset;
  LONG length;
  std::set<LONG> held;
};

void PrintTo(const ConsumeCase& c, std::ostream* os) { *os << c.name; }

class SequentialAllocatorConsume : public ::testing::TestWithParam<ConsumeCase> {};

TEST_P(SequentialAllocatorConsume, ReleasesExactlyTheRegionsLeftBehind) {
  const ConsumeCase& c = GetParam();
  SequentialPtr a = MakeSequential(kSmall);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(a.get(), 0), S_OK);
  for (LONG count : c.counts) ASSERT_EQ(a->Consume(count), S_OK);

  EXPECT_EQ(Offset(a.get(), a->WindowStart()), c.startOffset);
  EXPECT_EQ(a->WindowLength(), c.length);
  for (LONG i = 0; i < 8; ++i) {
    EXPECT_EQ(a->IsRegionFree(i), c.held.count(i) == 0) << "region " << i;
  }
  EXPECT_EQ(a->FreeRegionCount(), 8 - static_cast<LONG>(c.held.size()));
  EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), 3));
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequentialAllocatorConsume,
    ::testing::Values(ConsumeCase{"Nothing", {0}, 0, 3000, {0, 1, 2}},
                      ConsumeCase{"OneShortOfABoundary", {999}, 999, 2001, {0, 1, 2}},
                      ConsumeCase{"ExactlyOneRegion", {1000}, 1000, 2000, {1, 2}},
                      ConsumeCase{"OnePastABoundary", {1001}, 1001, 1999, {1, 2}},
                      ConsumeCase{"InSteps", {500, 700, 1000}, 2200, 800, {2}},
                      ConsumeCase{"AllButOneByte", {2999}, 2999, 1, {2}},
                      ConsumeCase{"All", {3000}, 3000, 0, {}},
                      ConsumeCase{"AllInSteps", {1, 1998, 1001}, 3000, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SequentialAllocatorConsumeEdges, EmptyingInsideARegionMovesTheStartToTheNextBoundary) {
  SequentialPtr a = MakeSequential(kSmall);
  // Regions whose actual length is short leave the window's end inside a region.
  IMediaSample* r0 = TakeAndAppend(a.get());
  IMediaSample* r1 = nullptr;
  ASSERT_EQ(a->GetBuffer(&r1, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(r1->SetActualDataLength(400), S_OK);
  a->AppendBuffer(r1);
  ASSERT_EQ(a->WindowLength(), 1400);

  ASSERT_EQ(a->Consume(500), S_OK);
  ASSERT_EQ(a->Consume(900), S_OK);
  EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), 2));
  EXPECT_EQ(a->WindowLength(), 0);
  ASSERT_EQ(r1->SetActualDataLength(1000), S_OK);
  r0->Release();
  r1->Release();
  // Region 1, only partly used, was given up with the rest.
  ExpectAllRegionsFree(a.get());

  // The next region starts the window afresh.
  IMediaSample* r2 = TakeAndAppend(a.get());
  EXPECT_EQ(PointerOf(r2), RegionAddress(a.get(), 2));
  EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), 2));
  EXPECT_EQ(a->WindowLength(), 1000);
  r2->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorConsumeEdges, ConsumingNothingFromAnEmptyWindowOnABoundaryChangesNothing) {
  SequentialPtr a = MakeSequential(kSmall);
  for (int round = 0; round < 2; ++round) {
    BYTE* start = a->WindowStart();
    BYTE* cursor = a->HandOutCursor();
    EXPECT_EQ(a->Consume(0), S_OK);
    EXPECT_EQ(a->WindowStart(), start);
    EXPECT_EQ(a->WindowLength(), 0);
    EXPECT_EQ(a->HandOutCursor(), cursor);
    ExpectAllRegionsFree(a.get());
    // Then the same with the window emptied at the boundary of region 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);
  }
  EXPECT_EQ(a->WindowStart(), RegionAddress(a.get(), 6));
  IMediaSample* next = TakeAndAppend(a.get());
  EXPECT_EQ(PointerOf(next), RegionAddress(a.get(), 6));
  next->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorConsumeEdges, RefusesCountsOutsideTheWindow) {
  SequentialPtr a = MakeSequential(kSmall);
  IMediaSample* r0 = TakeAndAppend(a.get());
  ASSERT_EQ(a->Consume(300), S_OK);
  for (LONG bad : {-1, 701, 100000}) {
    EXPECT_EQ(a->Consume(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(Offset(a.get(), a->WindowStart()), 300);
    EXPECT_EQ(a->WindowLength(), 700);
    EXPECT_FALSE(a->IsRegionFree(0));
  }
  r0->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorConsumeEdges, AWindowOfNothingAtTheEndOfTheBlockGoesBackToTheStart) {
  for (LONG lastLength : {1000, 600}) {
    SCOPED_TRACE(lastLength);
    SequentialPtr a = MakeSequential(kSmall);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);
    IMediaSample* last = nullptr;
    ASSERT_EQ(a->GetBuffer(&last, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(last->SetActualDataLength(lastLength), S_OK);
    a->AppendBuffer(last);
    ASSERT_EQ(a->Consume(lastLength), S_OK);
    EXPECT_EQ(a->WindowStart(), a->BufferBase());
    EXPECT_EQ(a->WindowLength(), 0);
    EXPECT_EQ(a->HandOutCursor(), a->BufferBase());
    // No region was taken for a move: only the worker's own reference is out.
    EXPECT_EQ(a->FreeRegionCount(), 7);
    EXPECT_TRUE(a->IsRegionFree(0));
    ASSERT_EQ(last->SetActualDataLength(1000), S_OK);
    last->Release();
    ExpectAllRegionsFree(a.get());
    IMediaSample* again = TakeAndAppend(a.get());
    EXPECT_EQ(PointerOf(again), a->BufferBase());
    EXPECT_EQ(a->WindowStart(), a->BufferBase());
    again->Release();
    EXPECT_EQ(a->DiscardWindow(), S_OK);
    ExpectAllRegionsFree(a.get());
  }
}

// A tail of the given length at the end of the default block, with the pattern laid over every
// region as it was appended.
struct TailCase {
  LONG tail;
  LONG k;
  ptrdiff_t destination;
};

void PrintTo(const TailCase& c, std::ostream* os) {
  *os << "tail " << c.tail << ", k = " << c.k << ", moved to offset " << c.destination;
}

class SequentialAllocatorTailMove : public ::testing::TestWithParam<TailCase> {};

TEST_P(SequentialAllocatorTailMove, MovesTheTailBelowTheNextRegionIntact) {
  const TailCase& c = GetParam();
  SequentialPtr a = MakeSequential(kDefault);
  const LONG size = kDefault.size;
  for (LONG i = 0; i < kDefault.count; ++i) {
    IMediaSample* region = TakeAndAppend(a.get());
    ASSERT_NE(region, nullptr);
    FillPattern(a.get(), PointerOf(region), size);
    LONG length = 0;
    a->GetWindow(&length);
    const LONG consume = std::max<LONG>(0, length - c.tail);
    ASSERT_EQ(a->Consume(consume), S_OK) << "region " << i;
    region->Release();
  }

  EXPECT_EQ(Offset(a.get(), a->WindowStart()), c.destination);
  EXPECT_EQ(a->WindowLength(), c.tail);
  EXPECT_EQ(c.destination + c.tail, ptrdiff_t{c.k} * size);
  const ptrdiff_t source = ptrdiff_t{kDefault.count} * size - c.tail;
  for (LONG i = 0; i < c.tail; ++i) {
    ASSERT_EQ(a->WindowStart()[i], PatternAt(source + i)) << "byte " << i;
  }
  // Regions 0..k-1 hold the tail now; the old tail's regions are free again.
  for (LONG i = 0; i < kDefault.count; ++i) {
    EXPECT_EQ(a->IsRegionFree(i), i >= c.k) << "region " << i;
  }
  EXPECT_EQ(a->HandOutCursor(), RegionAddress(a.get(), c.k));

  // The window goes on without a gap into the next region handed out.
  IMediaSample* next = TakeAndAppend(a.get());
  EXPECT_EQ(PointerOf(next), RegionAddress(a.get(), c.k));
  EXPECT_EQ(a->WindowStart() + c.tail, PointerOf(next));
  EXPECT_EQ(a->WindowLength(), c.tail + size);
  next->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

INSTANTIATE_TEST_SUITE_P(Defaults, SequentialAllocatorTailMove,
                         ::testing::Values(TailCase{500, 1, 63500}, TailCase{64000, 1, 0},
                                           TailCase{64001, 2, 63999}),
                         [](const auto& info) { return "Tail" + std::to_string(info.param.tail); });

// A tail move takes the first k regions for a tail that holds the last k: it can only work
// while the tail holds at most half of the block. A longer tail is refused at once, with the
// window as it was, instead of waiting for a region that the window itself holds.
TEST(SequentialAllocatorTailLimit, ATailOfMoreThanHalfTheRegionsIsRefusedWithNothingChanged) {
  struct Case {
    LONG tail;
    HRESULT expected;
  };
  for (const Case& c : {Case{4000, S_OK}, Case{4001, VFW_E_BUFFER_OVERFLOW}}) {
    SCOPED_TRACE(c.tail);
    SequentialPtr a = MakeSequential(kSmall);
    for (LONG i = 0; i < kSmall.count - 1; ++i) {
      IMediaSample* region = TakeAndAppend(a.get());
      ASSERT_NE(region, nullptr);
      FillPattern(a.get(), PointerOf(region), kSmall.size);
      ASSERT_EQ(a->Consume(std::max<LONG>(0, a->WindowLength() - c.tail)), S_OK);
      region->Release();
    }
    IMediaSample* last = TakeAndAppend(a.get());
    ASSERT_NE(last, nullptr);
    FillPattern(a.get(), PointerOf(last), kSmall.size);
    const LONG consume = a->WindowLength() - c.tail;

    std::atomic<bool> done{false};
    HRESULT result = E_FAIL;
    std::thread consumer([&] {
      result = a->Consume(consume);
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done || a->WaitingCount() > 0; }));
    if (!done) {
      ADD_FAILURE() << "the tail move waits for a region its own window holds";
      a->Decommit();
    }
    consumer.join();
    last->Release();
    EXPECT_EQ(result, c.expected);

    const ptrdiff_t source = ptrdiff_t{kSmall.count} * kSmall.size - c.tail;
    const ptrdiff_t start = c.expected == S_OK ? ptrdiff_t{4} * kSmall.size - c.tail : source;
    EXPECT_EQ(Offset(a.get(), a->WindowStart()), start);
    EXPECT_EQ(a->WindowLength(), c.tail);
    for (LONG i = 0; i < c.tail; ++i) ASSERT_EQ(a->WindowStart()[i], PatternAt(source + i));
    // Refused, the tail still holds its regions and took none of the first ones.
    const LONG held = (c.tail + kSmall.size - 1) / kSmall.size;
    for (LONG i = 0; i < kSmall.count; ++i) {
      const bool holds = c.expected == S_OK ? i < held : i >= kSmall.count - held;
      EXPECT_EQ(a->IsRegionFree(i), !holds) << "region " << i;
    }
    EXPECT_EQ(a->DiscardWindow(), S_OK);
    ExpectAllRegionsFree(a.get());
  }
}

// Brings the small block to a 1001-byte tail at its end with an extra reference on region 1
// (a sample downstream), then runs the last Consume on a thread of its own: its tail move takes
// region 0 and waits for region 1.
class SequentialAllocatorFailedTailMove : public ::testing::Test {
 protected:
  void SetUp() override {
    a = MakeSequential(kSmall);
    for (LONG i = 0; i < 8; ++i) {
      IMediaSample* region = TakeAndAppend(a.get());
      FillPattern(a.get(), PointerOf(region), 1000);
      LONG length = 0;
      a->GetWindow(&length);
      if (i == 1) {
        heldDownstream = a->RegionSampleOf(PointerOf(region));
        heldDownstream->AddRef();
      }
      if (i < 7) {
        ASSERT_EQ(a->Consume(std::max<LONG>(0, length - 1001)), S_OK);
        region->Release();
      } else {
        lastRegion = region;
      }
    }
    ASSERT_EQ(Offset(a.get(), a->WindowStart()), 5999);
    ASSERT_EQ(a->WindowLength(), 2001);
    worker = std::thread([this] {
      consumeResult = a->Consume(1000);
      lastRegion->Release();
    });
    ASSERT_TRUE(WaitUntil([this] {
      return a->HandOutCursor() == RegionAddress(a.get(), 1) && a->WaitingCount() == 1;
    }));
    ASSERT_EQ(a->Decommit(), S_OK);
    worker.join();
  }
  void TearDown() override {
    if (worker.joinable()) {
      // SetUp failed while the move was waiting: let it end.
      a->Decommit();
      worker.join();
    }
  }

  void ExpectWindowAsBeforeTheMove() {
    EXPECT_EQ(Offset(a.get(), a->WindowStart()), 6999);
    EXPECT_EQ(a->WindowLength(), 1001);
    for (LONG i = 0; i < 1001; ++i) ASSERT_EQ(a->WindowStart()[i], PatternAt(6999 + i));
  }

  SequentialPtr a;
  CMediaSample* heldDownstream = nullptr;
  IMediaSample* lastRegion = nullptr;
  std::thread worker;
  HRESULT consumeResult = S_OK;
};

TEST_F(SequentialAllocatorFailedTailMove, GivesBackWhatItTookAndLeavesTheWindow) {
  EXPECT_EQ(consumeResult, VFW_E_NOT_COMMITTED);
  ExpectWindowAsBeforeTheMove();
  EXPECT_EQ(a->HandOutCursor(), a->BufferBase());
  // Region 0 is back; 1 is held downstream; 6 and 7 by the window.
  for (LONG i = 0; i < 8; ++i) {
    EXPECT_EQ(a->IsRegionFree(i), i != 1 && i != 6 && i != 7) << "region " << i;
  }
  heldDownstream->Release();
  EXPECT_EQ(a->FreeRegionCount(), 6);
  // Stopping discards the window, which brings every region back and completes the decommit.
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  EXPECT_EQ(a->WindowLength(), 0);
  EXPECT_EQ(a->WindowStart(), a->BufferBase());
  ExpectAllRegionsFree(a.get());
}

TEST_F(SequentialAllocatorFailedTailMove, IsCompletedByALaterConsumeOnceCommittedAgain) {
  ASSERT_EQ(consumeResult, VFW_E_NOT_COMMITTED);
  heldDownstream->Release();
  ASSERT_EQ(a->Commit(), S_OK);  // cancels the pending decommit; nothing is set up again
  ExpectWindowAsBeforeTheMove();
  ASSERT_EQ(a->Consume(0), S_OK);
  EXPECT_EQ(Offset(a.get(), a->WindowStart()), 999);
  EXPECT_EQ(a->WindowLength(), 1001);
  for (LONG i = 0; i < 1001; ++i) ASSERT_EQ(a->WindowStart()[i], PatternAt(6999 + i));
  for (LONG i = 0; i < 8; ++i) EXPECT_EQ(a->IsRegionFree(i), i >= 2) << "region " << i;
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorAllocation, EveryCommitAfterACompletedDecommitStartsAtTheBlockStart) {
  SequentialPtr a = MakeSequential(kSmall);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);
  ASSERT_EQ(a->HandOutCursor(), RegionAddress(a.get(), 3));
  BYTE* base = a->BufferBase();
  ASSERT_EQ(a->Decommit(), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->BufferBase(), base);  // the block is kept
  EXPECT_EQ(a->HandOutCursor(), base);
  EXPECT_EQ(a->WindowStart(), base);
  IMediaSample* s = TakeAndAppend(a.get());
  EXPECT_EQ(PointerOf(s), base);
  s->Release();
  EXPECT_EQ(a->DiscardWindow(), S_OK);

  // New properties between commits: a new block, described by the new geometry.
  ASSERT_EQ(a->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request{3, 500, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(a->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->RegionCount(), 3);
  EXPECT_EQ(a->RegionSize(), 500);
  EXPECT_EQ(a->HandOutCursor(), a->BufferBase());
  for (LONG i = 0; i < 4; ++i) {
    IMediaSample* r = TakeAndAppend(a.get());
    EXPECT_EQ(PointerOf(r), RegionAddress(a.get(), i % 3));
    EXPECT_EQ(a->RegionSampleOf(PointerOf(r) + 499), static_cast<CMediaSample*>(r));
    ASSERT_EQ(a->Consume(500), S_OK);
    r->Release();
  }
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorAllocation, RefusesAPrefixBecauseRegionsMustLieBackToBack) {
  HRESULT hr = S_OK;
  SequentialPtr a(new CSequentialAllocator(&hr));
  a->AddRef();
  ALLOCATOR_PROPERTIES request{8, 1000, 1, 16};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(a->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(a->Commit(), E_INVALIDARG);
  IMediaSample* s = nullptr;
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(a->Consume(0), S_OK);
  EXPECT_EQ(a->DiscardWindow(), S_OK);
}

TEST(SequentialAllocatorAllocation, RegionSampleOfMapsEveryByteOfTheBlockAndNothingElse) {
  SequentialPtr a = MakeSequential(kSmall);
  BYTE* base = a->BufferBase();
  std::vector<IMediaSample*> taken(8);
  for (auto& s : taken) ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  for (LONG i = 0; i < 8; ++i) {
    for (LONG at : {0, 1, 999}) {
      EXPECT_EQ(a->RegionSampleOf(base + i * 1000 + at), static_cast<CMediaSample*>(taken[i]));
    }
  }
  EXPECT_EQ(a->RegionSampleOf(base + 8000), nullptr);
  EXPECT_EQ(a->RegionSampleOf(reinterpret_cast<BYTE*>(reinterpret_cast<uintptr_t>(base) - 1)),
            nullptr);
  EXPECT_EQ(a->RegionSampleOf(nullptr), nullptr);
  for (auto* s : taken) s->Release();
  ExpectAllRegionsFree(a.get());

  SequentialPtr unallocated = MakeSequential(kSmall, /*commit=*/false);
  EXPECT_EQ(unallocated->RegionSampleOf(base), nullptr);
}

}  // namespace
}  // namespace alloc_test
