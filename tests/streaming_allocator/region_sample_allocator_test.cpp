// CRegionSampleAllocator: creation, the references a wrapped sample holds and gives back, the
// hand-out order protecting a region a sample runs on into, and reuse of sample objects.
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/dshow/media_type.h"
#include "tests/streaming_allocator/allocator_fixture.h"
#ifdef NORVANE_FAULT_INJECTION
#include "platform/win32/fault_injection.h"
#endif

namespace alloc_test {
namespace {

// Takes regions from the sequential allocator, appends them to its window, wraps parts of that
// window in samples, then lets window, worker and samples go in a chosen order. Reference counts
// read between the steps show who holds what: a region is free only once the worker, the window,
// the samples that start in it and any stock of an open span have let go. Where samples are
// wrapped, the test also checks that all regions come back, so a lost reference shows. The last
// test repeats the pattern with random releases over three geometries.
TEST(RegionSampleAllocatorCreate, ReturnsOneReferenceAndRefusesNullArguments) {
  SequentialPtr sequential = MakeSequential(kSmall);
  // A value that is neither null nor a real object, never dereferenced: finding null afterwards
  // proves that the failed call itself cleared the pointer.
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
  EXPECT_EQ(CRegionSampleAllocator::Create(nullptr, &allocator), E_POINTER);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(CRegionSampleAllocator::Create(sequential.get(), nullptr), E_POINTER);

  // The count covers objects of the whole process, the sequential allocator included, so only the
  // difference from this value says anything.
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  ASSERT_EQ(CRegionSampleAllocator::Create(sequential.get(), &allocator), S_OK);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
  EXPECT_EQ(RefCount(allocator), 1u);
  IMemAllocator* queried = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&queried)),
            S_OK);
  EXPECT_EQ(queried, allocator);
  queried->Release();

  // The pin's properties pass; the allocator sets up no memory and hands out no buffers.
  ALLOCATOR_PROPERTIES request{100, 65536, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  IMediaSample* s = nullptr;
  // Committed but without buffers, the allocator has nothing to give, so the no-wait call reports
  // a timeout rather than not committed.
  EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST(RegionSampleAllocatorCreate, FailsCleanlyWhenItsWakeUpSignalCannotBeMade) {
#ifdef NORVANE_FAULT_INJECTION
  SequentialPtr sequential = MakeSequential(kSmall);
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
  // Set only after the sequential allocator exists, so that its own set-up is not hit, and cleared
  // before the checks so that the failure cannot reach later code.
  norvane::fault::FailAfter(norvane::fault::Call::CreateSemaphore, 0);
  const HRESULT hr = CRegionSampleAllocator::Create(sequential.get(), &allocator);
  norvane::fault::Reset();
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
#else
  GTEST_SKIP() << "needs the fault switches (NORVANE_FAULT_INJECTION)";
#endif
}

TEST(RegionSampleAllocatorWrap, SampleHoldsItsRegionAndTheAllocatorUntilReleased) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* r1 = TakeAndAppend(sequential.get());

  BYTE* frame = sequential->WindowStart() + 10;
  IMediaSample* sample = AsRegion(allocator)->WrapRegion(frame, 100);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(PointerOf(sample), frame);
  EXPECT_EQ(sample->GetSize(), 100);
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  EXPECT_EQ(RefCount(sample), 1u);
  // One reference is the test's pointer, the other is held on behalf of the living sample.
  EXPECT_EQ(RefCount(allocator.get()), 2u);
  // Worker reference + window hold + the sample's.
  EXPECT_EQ(RefCount(r0), 3u);
  EXPECT_EQ(RefCount(r1), 2u);

  r0->Release();
  r1->Release();
  // Of the 2000 bytes in the window 1500 go, so it now starts 500 bytes into region 1 and has let
  // region 0 go. As the worker released its references just before, the sample is the last holder
  // of region 0.
  ASSERT_EQ(sequential->Consume(1500), S_OK);
  EXPECT_FALSE(sequential->IsRegionFree(0));  // the sample keeps it
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_TRUE(sequential->IsRegionFree(0));
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

TEST(RegionSampleAllocatorWrap, CountsTheSamplesAliveAndTheMostAtOnce) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IRegionSampleCounts* counts = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IRegionSampleCounts, reinterpret_cast<void**>(&counts)),
            S_OK);
  // Starting from -1 shows that the zeros read below were really written, and that the refused
  // calls were not what put them there.
  LONG alive = -1;
  LONG most = -1;
  EXPECT_EQ(counts->GetSampleCounts(nullptr, &most), E_POINTER);
  EXPECT_EQ(counts->GetSampleCounts(&alive, nullptr), E_POINTER);
  ASSERT_EQ(counts->GetSampleCounts(&alive, &most), S_OK);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(most, 0);

  IMediaSample* r0 = TakeAndAppend(sequential.get());
  std::vector<IMediaSample*> samples;
  for (int i = 0; i < 3; ++i) samples.push_back(AsRegion(allocator)->WrapRegion(PointerOf(r0) + i * 100, 100));
  samples[0]->Release();
  samples[1]->Release();
  samples.push_back(AsRegion(allocator)->WrapRegion(PointerOf(r0) + 300, 100));
  ASSERT_EQ(counts->GetSampleCounts(&alive, &most), S_OK);
  // Three were alive at the peak, two went and one was added: 3 - 2 + 1 = 2. The peak stays at 3,
  // since it records the most at one time and not the four wrapped in total.
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(most, 3);
  // Alive samples hold the allocator (once for them all), so releasing the last one may
  // come after the pin let go.
  counts->Release();
  samples[2]->Release();
  samples[3]->Release();
  r0->Release();
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

// Between BeginWrapping and EndWrapping the references come from stocks taken in bulk: what
// anyone can see of them stays exact, and EndWrapping leaves nothing held that no sample holds.
TEST(RegionSampleAllocatorWrap, ASpanOfWrapsCountsExactlyAndGivesBackItsStocks) {
  SequentialPtr sequential = MakeSequential(kSmall);
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  CRegionSampleAllocator* regions = AsRegion(allocator);
  IRegionSampleCounts* counts = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IRegionSampleCounts, reinterpret_cast<void**>(&counts)),
            S_OK);
  // Reads the counts through the public interface while a span is open or closed, so references
  // held in stock must not show up as living samples.
  const auto expectCounts = [&](LONG alive, LONG most) {
    LONG a = -1;
    LONG m = -1;
    ASSERT_EQ(counts->GetSampleCounts(&a, &m), S_OK);
    EXPECT_EQ(a, alive);
    EXPECT_EQ(m, most);
  };
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* r1 = TakeAndAppend(sequential.get());

  regions->BeginWrapping();
  std::vector<IMediaSample*> samples;
  for (int i = 0; i < 5; ++i) samples.push_back(regions->WrapRegion(PointerOf(r0) + i * 100, 100));
  for (int i = 0; i < 3; ++i) samples[i]->Release();
  // Five wrapped and three released leave two alive, while the peak stays at five. A peak worked
  // out only at the end of the span would miss this.
  expectCounts(2, 5);
  samples.push_back(regions->WrapRegion(PointerOf(r0) + 500, 100));
  samples.push_back(regions->WrapRegion(PointerOf(r0) + 600, 100));
  samples.push_back(regions->WrapRegion(PointerOf(r1), 100));
  for (IMediaSample* sample : samples) ASSERT_NE(sample, nullptr);
  // The three new samples bring the living back to 2 + 3 = 5, which equals the old peak and so
  // must not raise it. The next wrap makes six and does.
  expectCounts(5, 5);
  samples.push_back(regions->WrapRegion(PointerOf(r1) + 100, 100));
  expectCounts(6, 6);
  // The raw reference counts can be checked only after this, because an open span may hold
  // references on a region that no sample uses yet.
  regions->EndWrapping();

  // Worker reference + window hold + the samples alive over each region.
  EXPECT_EQ(RefCount(r0), 2u + 4u);
  // Over region 1 lie the samples at offsets 0 and 100. Over region 0 are the last two of the
  // first five and those at 500 and 600, which makes the four counted above.
  EXPECT_EQ(RefCount(r1), 2u + 2u);
  // The pin's reference, the counts interface's, and one for the samples alive.
  EXPECT_EQ(RefCount(allocator.get()), 3u);
  expectCounts(6, 6);

  // A second span measures against the most of the first.
  for (size_t i = 3; i < samples.size(); ++i) samples[i]->Release();
  regions->BeginWrapping();
  IMediaSample* later = regions->WrapRegion(PointerOf(r1) + 200, 100);
  ASSERT_NE(later, nullptr);
  // The single living sample of the new span stays below the earlier peak, so the six must survive
  // both the end of the first span and the start of this one.
  expectCounts(1, 6);
  regions->EndWrapping();
  later->Release();
  expectCounts(0, 6);
  EXPECT_EQ(RefCount(r0), 2u);
  EXPECT_EQ(RefCount(r1), 2u);
  EXPECT_EQ(RefCount(allocator.get()), 2u);

  counts->Release();
  r0->Release();
  r1->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
  allocator.reset();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

// A window let go while a span still holds stock on its region: the end of the span gives the
// region its last reference back, and the region is free.
TEST(RegionSampleAllocatorWrap, TheEndOfASpanFreesARegionTheWindowLetGo) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  CRegionSampleAllocator* regions = AsRegion(allocator);
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  regions->BeginWrapping();
  IMediaSample* sample = regions->WrapRegion(PointerOf(r0), 100);
  ASSERT_NE(sample, nullptr);
  // Released before the worker and the window let go, so that at the check below only the span's
  // stock can be holding region 0.
  EXPECT_EQ(sample->Release(), 0u);
  r0->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  EXPECT_FALSE(sequential->IsRegionFree(0));  // the stock still holds it
  regions->EndWrapping();
  ExpectAllRegionsFree(sequential.get());
  EXPECT_EQ(RefCount(allocator.get()), 1u);
}

TEST(RegionSampleAllocatorWrap, ASampleRunningIntoTheNextRegionHoldsOnlyTheFirstYetProtectsBoth) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  // Five full steps empty regions 0 to 4 and bring the hand-out cursor to region 5.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Step(sequential.get(), 1000), S_OK);
  IMediaSample* r5 = TakeAndAppend(sequential.get());
  IMediaSample* r6 = TakeAndAppend(sequential.get());
  ASSERT_EQ(PointerOf(r5), RegionAddress(sequential.get(), 5));
  // Starting at byte 900 of region 5, the 200 bytes cover the last 100 of that region and the
  // first 100 of region 6.
  IMediaSample* sample = AsRegion(allocator)->WrapRegion(RegionAddress(sequential.get(), 5) + 900,
                                                         200);
  ASSERT_NE(sample, nullptr);
  r5->Release();
  r6->Release();
  ASSERT_EQ(sequential->Consume(2000), S_OK);
  EXPECT_FALSE(sequential->IsRegionFree(5));
  // The sample still reads from region 6, yet takes no reference on it. What protects those bytes
  // is the hand-out order: region 6 cannot be given out again before region 5, which the sample
  // does hold.
  EXPECT_TRUE(sequential->IsRegionFree(6));

  // Around the ring: 7, then 0..4 come and go; region 5 stops the hand-out although 6 is free.
  for (LONG expected : {7, 0, 1, 2, 3, 4}) {
    IMediaSample* r = TakeAndAppend(sequential.get());
    ASSERT_EQ(PointerOf(r), RegionAddress(sequential.get(), expected));
    ASSERT_EQ(sequential->Consume(1000), S_OK);
    r->Release();
  }
  std::mutex logLock;
  std::vector<std::string> log;
  auto record = [&](std::string event) {
    std::lock_guard guard(logLock);
    log.push_back(std::move(event));
  };
  BlockingGetBuffer waiter(sequential.get(), [&] { record("handed out"); });
  // Without this wait the check that nothing was returned could pass merely because the other
  // thread had not started yet.
  ASSERT_TRUE(WaitUntil([&] { return waiter.WaitingOrReturned(); }));
  ASSERT_FALSE(waiter.Returned());
  EXPECT_TRUE(sequential->IsRegionFree(6));
  EXPECT_EQ(sequential->HandOutCursor(), RegionAddress(sequential.get(), 5));

  // Logged before the release, since the waiter may wake and write its own entry at any moment
  // after it. The other way round, the order in the log would prove nothing.
  record("sample released");
  sample->Release();
  waiter.Join();
  ASSERT_EQ(waiter.Result(), S_OK);
  EXPECT_EQ(PointerOf(waiter.Sample()), RegionAddress(sequential.get(), 5));
  EXPECT_EQ(log, (std::vector<std::string>{"sample released", "handed out"}));
  IMediaSample* next = nullptr;
  // With region 5 out of the way, region 6 follows without a wait, although it had been free all
  // along.
  ASSERT_EQ(sequential->GetBuffer(&next, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(PointerOf(next), RegionAddress(sequential.get(), 6));
  waiter.Sample()->Release();
  next->Release();
  ExpectAllRegionsFree(sequential.get());
}

TEST(RegionSampleAllocatorWrap, ReleaseAfterDecommitStillReturnsTheRegion) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* sample = AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 32);
  ASSERT_NE(sample, nullptr);
  r0->Release();
  // Worker and window have now both let region 0 go, so the sample alone keeps it out during the
  // two decommits.
  ASSERT_EQ(sequential->DiscardWindow(), S_OK);

  // The pin stops: its allocator is decommitted, then the worker's.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(sequential->Decommit(), S_OK);
  EXPECT_FALSE(sequential->IsRegionFree(0));
  EXPECT_EQ(sample->Release(), 0u);
  ExpectAllRegionsFree(sequential.get());
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  // The sample object went back to the spares even though its allocator was already decommitted.
  EXPECT_EQ(AsRegion(allocator)->SpareSampleCount(), 1);
  // The pending decommit of the worker's allocator completed: a new commit starts afresh.
  ASSERT_EQ(sequential->Commit(), S_OK);
  EXPECT_EQ(sequential->HandOutCursor(), sequential->BufferBase());
}

TEST(RegionSampleAllocatorWrap, SamplesKeepTheAllocatorAliveAfterThePinLetsGo) {
  SequentialPtr sequential = MakeSequential(kSmall);
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* first = AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 10);
  IMediaSample* second = AsRegion(allocator)->WrapRegion(sequential->WindowStart() + 10, 10);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  allocator.reset();  // the pin disconnects
  // The sequential allocator was counted before, so the one extra object is the region allocator,
  // now kept alive only on behalf of its samples.
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
  second->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
  // The last sample takes the allocator with it, so neither may be touched after this line. The
  // region's memory belongs to the sequential allocator, which is why r0 can still be released
  // below.
  first->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
  r0->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

// Pieces relative to a window of 1500 bytes starting 500 bytes into region 0.
struct PieceCase {
  const char* name;
  ptrdiff_t offset;  // from the window start
  LONG length;
  // Whether WrapRegion should return a sample; when false it must return null and leave the
  // reference counts as they were.
  bool made;
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class RegionSampleAllocatorPiece : public ::testing::TestWithParam<PieceCase> {};

TEST_P(RegionSampleAllocatorPiece, IsMadeOnlyInsideTheWindowAndTakesNothingOtherwise) {
  const PieceCase& c = GetParam();
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* r1 = TakeAndAppend(sequential.get());
  ASSERT_EQ(sequential->Consume(500), S_OK);
  r0->Release();
  r1->Release();
  BYTE* window = sequential->WindowStart();
  // Computed on integers because pointer arithmetic that leaves the block is undefined in C++, and
  // one case lies 100000 bytes away. An offset of -1 wraps in the unsigned addition and lands one
  // byte below the window.
  BYTE* address =
      reinterpret_cast<BYTE*>(reinterpret_cast<uintptr_t>(window) + static_cast<uintptr_t>(c.offset));

  IMediaSample* sample = AsRegion(allocator)->WrapRegion(address, c.length);
  EXPECT_EQ(sample != nullptr, c.made);
  EXPECT_EQ(RefCount(allocator.get()), c.made ? 2u : 1u);
  if (sample != nullptr) {
    EXPECT_EQ(PointerOf(sample), address);
    EXPECT_EQ(sample->GetActualDataLength(), c.length);
    sample->Release();
  }
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

// A piece must start at one of the offsets 0 to 1499 and end at 1500 or before: 1499 + 1 = 1500 is
// made, 1000 + 501 = 1501 is not. An empty piece needs a valid start too, so offset 700 passes and
// 1500 fails. Offset -1 still lies in region 0, but its byte was consumed already, so being in the
// block is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionSampleAllocatorPiece,
    ::testing::Values(PieceCase{"WholeWindow", 0, 1500, true},
                      PieceCase{"LastByte", 1499, 1, true},
                      PieceCase{"EmptyInside", 700, 0, true},
                      PieceCase{"BeforeTheWindow", -1, 10, false},
                      PieceCase{"StartsAtTheEnd", 1500, 0, false},
                      PieceCase{"RunsPastTheEnd", 1000, 501, false},
                      PieceCase{"NegativeLength", 0, -1, false},
                      PieceCase{"FarOutside", 100000, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionSampleAllocatorWrap, NothingIsMadeOverAnEmptyWindow) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  // An empty window has no byte for a piece to start at, so even a length of zero is refused, both
  // here at the block start and, for one byte, after a step.
  EXPECT_EQ(AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 0), nullptr);
  ASSERT_EQ(Step(sequential.get(), 1000), S_OK);
  EXPECT_EQ(AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 1), nullptr);
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  ExpectAllRegionsFree(sequential.get());
}

TEST(RegionSampleAllocatorReuse, AReusedSampleCarriesNothingOfItsLastUse) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  BYTE* window = sequential->WindowStart();

  IMediaSample* used = AsRegion(allocator)->WrapRegion(window, 100);
  ASSERT_NE(used, nullptr);
  REFERENCE_TIME start = 10, stop = 20;
  LONGLONG mediaStart = 1, mediaStop = 2;
  AM_MEDIA_TYPE type{};
  InitDefaultMediaType(&type);
  used->SetTime(&start, &stop);
  used->SetMediaTime(&mediaStart, &mediaStop);
  used->SetSyncPoint(TRUE);
  used->SetPreroll(TRUE);
  used->SetDiscontinuity(TRUE);
  ASSERT_EQ(used->SetMediaType(&type), S_OK);
  // Shortened below the wrapped 100 bytes so that a stale length would show: the next use must
  // report its own 40, not 50.
  ASSERT_EQ(used->SetActualDataLength(50), S_OK);
  EXPECT_EQ(used->Release(), 0u);
  ASSERT_EQ(AsRegion(allocator)->SpareSampleCount(), 1);

  IMediaSample* reused = AsRegion(allocator)->WrapRegion(window + 300, 40);
  // Address equality is what makes the checks below mean anything, since a freshly made sample
  // would pass them without having been reset.
  ASSERT_EQ(reused, used);  // the same object, taken from the spares
  EXPECT_EQ(AsRegion(allocator)->SpareSampleCount(), 0);
  EXPECT_EQ(PointerOf(reused), window + 300);
  EXPECT_EQ(reused->GetSize(), 40);
  EXPECT_EQ(reused->GetActualDataLength(), 40);
  EXPECT_EQ(reused->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(reused->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(reused->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(reused->IsPreroll(), S_FALSE);
  EXPECT_EQ(reused->IsDiscontinuity(), S_FALSE);
  AM_MEDIA_TYPE* attached = nullptr;
  EXPECT_EQ(reused->GetMediaType(&attached), S_FALSE);
  EXPECT_EQ(attached, nullptr);
  EXPECT_EQ(RefCount(reused), 1u);
  EXPECT_EQ(RefCount(allocator.get()), 2u);
  // Worker, window and the reused sample make three. A reference left over from the first use
  // would make it four.
  EXPECT_EQ(RefCount(r0), 3u);
  reused->Release();
  r0->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

TEST(RegionSampleAllocatorReuse, KeepsABoundedNumberOfSpares) {
  SequentialPtr sequential = MakeSequential(kDefault);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  std::vector<IMediaSample*> samples;
  for (int i = 0; i < 1000; ++i) {
    // The 1000 pieces of 64 bytes fill the region's 64000 bytes exactly, so all of them start in
    // region 0 and each adds a reference to it.
    samples.push_back(AsRegion(allocator)->WrapRegion(sequential->WindowStart() + i * 64, 64));
    ASSERT_NE(samples.back(), nullptr);
  }
  EXPECT_EQ(RefCount(r0), 1002u);
  for (IMediaSample* s : samples) s->Release();
  // Of the 1000 released objects 256 are kept for reuse and the other 744 are not.
  EXPECT_EQ(AsRegion(allocator)->SpareSampleCount(), 256);
  EXPECT_EQ(RefCount(r0), 2u);
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  r0->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

// A long single-threaded run in the worker's pattern with samples released in random order
// (whenever the region at the cursor is still held, until it is free): afterwards every region
// is back, and a whole lap hands them all out again in order.
TEST(RegionAccounting, AfterAnyRunEveryRegionIsBackOnTheFreeList) {
  for (Geometry g : {kSmall, Geometry{3, 500}, kDefault}) {
    SCOPED_TRACE(::testing::Message() << g.count << " x " << g.size);
    SequentialPtr sequential = MakeSequential(g);
    AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
    // A seed made from the geometry alone repeats the same sequence of random numbers in every
    // run.
    std::mt19937 random(g.count * 7919u + g.size);
    std::vector<IMediaSample*> outstanding;
    // One byte less than a region, so a tail always fits into a single region and a move needs no
    // region but 0.
    const LONG maxFrame = g.size - 1;
    const LONG buffers = g.count * 5;
    // Downstream lets samples go, in random order, until the given region is free; false when
    // it is still held with no sample left to release.
    auto releaseUntilFree = [&](LONG index) {
      while (!sequential->IsRegionFree(index)) {
        if (outstanding.empty()) return false;
        const size_t pick = random() % outstanding.size();
        outstanding[pick]->Release();
        outstanding[pick] = outstanding.back();
        outstanding.pop_back();
      }
      return true;
    };
    for (LONG b = 0; b < buffers; ++b) {
      // There is only this one thread, so a GetBuffer that waited for a held region would never
      // return. The region at the cursor must therefore be freed first.
      ASSERT_TRUE(releaseUntilFree(RegionIndex(sequential.get(), sequential->HandOutCursor())))
          << "buffer " << b;
      IMediaSample* region = TakeAndAppend(sequential.get());
      LONG length = 0;
      BYTE* window = sequential->GetWindow(&length);
      LONG used = 0;
      // Frames while a whole one of the largest size still fits, as the readers do.
      while (length - used > maxFrame) {
        // Between 1 and maxFrame bytes, and the loop condition has made sure that even the largest
        // fits. With regions of 1000 bytes the loop ends once 999 or fewer are left, and those
        // become the tail.
        const LONG frame = 1 + static_cast<LONG>(random() % maxFrame);
        IMediaSample* s = AsRegion(allocator)->WrapRegion(window + used, frame);
        ASSERT_NE(s, nullptr);
        outstanding.push_back(s);
        used += frame;
      }
      // A tail left at the end of the block is moved into region 0, which must come back first.
      if (used < length && RegionIndex(sequential.get(), PointerOf(region)) == g.count - 1) {
        // The Consume below would wait for region 0 itself, and with a single thread nobody could
        // release it meanwhile.
        ASSERT_TRUE(releaseUntilFree(0)) << "buffer " << b;
      }
      ASSERT_EQ(sequential->Consume(used), S_OK);
      region->Release();
    }
    ASSERT_EQ(sequential->DiscardWindow(), S_OK);
    // Samples still out at the end are released in shuffled order too, so the regions do not come
    // back in address order.
    std::shuffle(outstanding.begin(), outstanding.end(), random);
    for (IMediaSample* s : outstanding) s->Release();
    EXPECT_EQ(RefCount(allocator.get()), 1u);
    ExpectAllRegionsFree(sequential.get());

    std::vector<IMediaSample*> lap(static_cast<size_t>(g.count));
    BYTE* cursor = sequential->HandOutCursor();
    // The cursor need not stand at region 0 here, because each tail move used up a region beyond
    // those taken by the loop. The lap is therefore checked from wherever it stands: from 6 of 8
    // it runs 6, 7, 0 and on to 5.
    const LONG firstIndex = RegionIndex(sequential.get(), cursor);
    for (LONG i = 0; i < g.count; ++i) {
      ASSERT_EQ(sequential->GetBuffer(&lap[i], nullptr, nullptr, 0), S_OK);
      EXPECT_EQ(PointerOf(lap[i]), RegionAddress(sequential.get(), (firstIndex + i) % g.count));
    }
    EXPECT_EQ(sequential->FreeRegionCount(), 0);
    // A result of zero shows that the lap was the only holder, so no reference from the long run
    // is left on any region.
    for (IMediaSample* s : lap) EXPECT_EQ(s->Release(), 0u);
    ExpectAllRegionsFree(sequential.get());
  }
}

}  // namespace
}  // namespace alloc_test
