// The allocators when memory runs out: the region table at commit, the block itself, and a
// sample object for a frame. This executable replaces the non-throwing operator new forms with
// ones that can be told to fail; otherwise they pass straight to the normal allocation.
#include <atomic>
#include <new>

#include "tests/streaming_allocator/allocator_fixture.h"

namespace {

// Calls still allowed before failures begin; negative: never fail.
std::atomic<int> scalarSuccessesLeft{-1};
std::atomic<int> arraySuccessesLeft{-1};

bool ShouldFail(std::atomic<int>& successesLeft) {
  int left = successesLeft.load();
  while (left > 0 && !successesLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

// Arms the switches for one scope.
class FailingNew {
 public:
  FailingNew(int scalarSuccesses, int arraySuccesses) {
    scalarSuccessesLeft = scalarSuccesses;
    arraySuccessesLeft = arraySuccesses;
  }
  ~FailingNew() {
    scalarSuccessesLeft = -1;
    arraySuccessesLeft = -1;
  }
};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail(scalarSuccessesLeft)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

// Over-aligned objects (sample objects take a cache line each) come through this form.
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  if (ShouldFail(scalarSuccessesLeft)) return nullptr;
  try {
    return ::operator new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail(arraySuccessesLeft)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace alloc_test {
namespace {

constexpr int kNever = -1;

TEST(SequentialAllocatorOutOfMemory, RegionTableFailureFailsTheCommit) {
  SequentialPtr a = MakeSequential(kSmall, /*commit=*/false);
  {
    FailingNew failing(kNever, 0);  // the table is the first array the commit allocates
    EXPECT_EQ(a->Commit(), E_OUTOFMEMORY);
  }
  IMediaSample* s = nullptr;
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(a->DiscardWindow(), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(SequentialAllocatorOutOfMemory, BlockFailureFailsTheCommitAndResetsToTheOldBase) {
  SequentialPtr a = MakeSequential(kSmall);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(a.get(), 1000), S_OK);
  BYTE* oldBase = a->BufferBase();
  ASSERT_EQ(a->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request{4, 500, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(a->SetProperties(&request, &actual), S_OK);
  {
    FailingNew failing(kNever, 1);  // the table succeeds, the block fails
    EXPECT_EQ(a->Commit(), E_OUTOFMEMORY);
  }
  EXPECT_EQ(a->HandOutCursor(), oldBase);
  EXPECT_EQ(a->WindowStart(), oldBase);
  EXPECT_EQ(a->RegionSampleOf(oldBase), nullptr);
  IMediaSample* s = nullptr;
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->RegionCount(), 4);
  EXPECT_EQ(a->RegionSize(), 500);
  EXPECT_EQ(a->HandOutCursor(), a->BufferBase());
  ASSERT_EQ(Step(a.get(), 500), S_OK);
  ExpectAllRegionsFree(a.get());
}

TEST(RegionSampleAllocatorOutOfMemory, NoSampleMeansNoReferenceTaken) {
  SequentialPtr sequential = MakeSequential(kSmall);
  AllocatorPtr allocator = MakeRegionAllocator(sequential.get());
  IMediaSample* r0 = TakeAndAppend(sequential.get());
  IMediaSample* sample = nullptr;
  {
    FailingNew failing(0, kNever);
    sample = AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 100);
  }
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(RefCount(allocator.get()), 1u);
  EXPECT_EQ(RefCount(r0), 2u);  // the worker's and the window's only

  sample = AsRegion(allocator)->WrapRegion(sequential->WindowStart(), 100);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(RefCount(r0), 3u);
  sample->Release();
  r0->Release();
  EXPECT_EQ(sequential->DiscardWindow(), S_OK);
  ExpectAllRegionsFree(sequential.get());
}

TEST(RegionSampleAllocatorOutOfMemory, CreationFailureLeavesNoObject) {
  SequentialPtr sequential = MakeSequential(kSmall);
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
  HRESULT hr = S_OK;
  {
    FailingNew failing(0, kNever);
    hr = CRegionSampleAllocator::Create(sequential.get(), &allocator);
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
}  // namespace alloc_test
