// CMemAllocator over CBaseAllocator: the block and its samples, property refusals, blocking
// GetBuffer, decommit with buffers outstanding, waking waiters, and destruction deferred while
// samples are out.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dshow/allocator.h"
#include "test_support.h"

namespace {

// A memory allocator that shows what the tests need to see: how often the memory-release step
// ran, and how many threads wait for a buffer.
class ObservedAllocator : public CMemAllocator {
 public:
  explicit ObservedAllocator(HRESULT* hr) : CMemAllocator("observed", nullptr, hr) {}
  // Reads the count under the allocator's own lock, since GetBuffer calls on other threads change
  // it. Tests poll this to know that a thread is really blocked before they release a buffer or
  // decommit.
  LONG Waiting() {
    CAutoLock lock(&m_cs);
    return m_lWaiting;
  }
  // Atomic because the release step can run on whichever thread brings back the last buffer, while
  // the test thread reads the count.
  std::atomic<int> freeCalls{0};

 protected:
  // Counts the call, then lets the base class do its work. The count shows when a decommit
  // completes, not that memory was given back: the block can outlive this step and serve the next
  // commit.
  void Free() override {
    ++freeCalls;
    CMemAllocator::Free();
  }
};

class MemAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    allocator_ = new ObservedAllocator(&hr);
    ASSERT_EQ(hr, S_OK);
    // A new allocator starts with no reference of its own, so the fixture takes the one that
    // TearDown later drops with Release.
    allocator_->NonDelegatingAddRef();
  }
  // The order matters: samples still held go back first, so that Decommit finds nothing
  // outstanding and the last Release can destroy the allocator at once.
  void TearDown() override {
    for (IMediaSample* s : held_) s->Release();
    allocator_->Decommit();
    allocator_->Release();
  }

  // The default alignment is 1 because 0 is refused as a bad alignment. The result of
  // SetProperties is passed on unchecked, so the same helper serves tests that expect a refusal.
  HRESULT SetProps(LONG count, LONG size, LONG align = 1, LONG prefix = 0,
                   ALLOCATOR_PROPERTIES* actualOut = nullptr) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator_->SetProperties(&request, &actual);
    if (actualOut != nullptr) *actualOut = actual;
    return hr;
  }
  // Takes a free buffer without waiting; null when none is free.
  IMediaSample* Take() {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (hr != S_OK) return nullptr;
    // Each sample taken is remembered here, so TearDown can return it even when a failed ASSERT
    // leaves the test early.
    held_.push_back(sample);
    return sample;
  }
  // The sample must be one that Take recorded or the test pushed itself: erasing at end() would be
  // undefined. It leaves the list before its release, so TearDown does not release it a second
  // time.
  void Give(IMediaSample* sample) {
    held_.erase(std::find(held_.begin(), held_.end(), sample));
    sample->Release();
  }
  static BYTE* Pointer(IMediaSample* sample) {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    return p;
  }

  ObservedAllocator* allocator_ = nullptr;
  std::vector<IMediaSample*> held_;
};

// Four buffers of 100 bytes with alignment 1 and no prefix need no padding, so neighbouring data
// pointers are exactly 100 apart. A fifth Take must fail, which shows that the count is a hard
// limit.
TEST_F(MemAllocatorTest, OneBlockOfCountTimesSize) {
  ASSERT_EQ(SetProps(4, 100), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<BYTE*> pointers;
  for (int i = 0; i < 4; ++i) {
    IMediaSample* s = Take();
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->GetSize(), 100);
    pointers.push_back(Pointer(s));
  }
  EXPECT_EQ(Take(), nullptr);
  // The lowest buffer is handed out first, and the buffers lie back to back.
  EXPECT_TRUE(std::is_sorted(pointers.begin(), pointers.end()));
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(pointers[i] - pointers[i - 1], 100) << i;
  }
  // Fills each buffer to its full stated size, so a block shorter than 400 bytes would be overrun
  // here, where a memory checker can notice it.
  for (BYTE* p : pointers) std::memset(p, 0xEE, 100);
}

TEST_F(MemAllocatorTest, AlignmentAndPrefixPadEachBuffer) {
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(SetProps(3, 100, 64, 8, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 3);
  EXPECT_EQ(actual.cbBuffer, 120);  // 100 + 8 rounded up to 128, less the prefix
  EXPECT_EQ(actual.cbAlign, 64);
  EXPECT_EQ(actual.cbPrefix, 8);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(allocator_->GetProperties(&props), S_OK);
  // A bytewise comparison works because the structure is four LONG fields with no padding between
  // them.
  EXPECT_EQ(std::memcmp(&props, &actual, sizeof(props)), 0);

  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<BYTE*> pointers;
  // Takes until nothing is free, so the number of pointers collected is the number of buffers the
  // commit really made.
  while (IMediaSample* s = Take()) {
    EXPECT_EQ(s->GetSize(), 120);
    pointers.push_back(Pointer(s));
  }
  ASSERT_EQ(pointers.size(), 3u);
  for (size_t i = 0; i < pointers.size(); ++i) {
    // It is the data pointer that must be aligned, not the start of the prefix. With a stride of
    // 128, a multiple of 64, one aligned buffer makes the following ones aligned too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers[i]) % 64, 0u) << i;
    if (i > 0) {
      EXPECT_EQ(pointers[i] - pointers[i - 1], 128) << i;
    }
    // Prefix and data both belong to the block.
    std::memset(pointers[i] - 8, 0xAA, 8 + 120);
  }
}

// The first valid request, 2 buffers of 50 bytes, is the state that each later refusal must leave
// untouched. The cases then move through stopped, committed and decommitting, since the last two
// refuse with codes of their own.
TEST_F(MemAllocatorTest, SetPropertiesRefusals) {
  ASSERT_EQ(SetProps(2, 50), S_OK);
  struct Case {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT result;
  };
  const Case cases[] = {
      {"zero alignment", {2, 64, 0, 0}, VFW_E_BADALIGN},
      {"alignment not a power of two", {2, 64, 3, 0}, VFW_E_BADALIGN},
      {"negative alignment", {2, 64, -4, 0}, VFW_E_BADALIGN},
      {"negative count", {-1, 64, 1, 0}, E_INVALIDARG},
      {"negative prefix", {2, 64, 1, -8}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // SetProperties takes a pointer to a non-const request, so each constant case is copied first.
    ALLOCATOR_PROPERTIES request = c.request;
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator_->SetProperties(&request, &actual), c.result) << c.name;
  }
  ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
  EXPECT_EQ(allocator_->SetProperties(nullptr, &request), E_POINTER);
  EXPECT_EQ(allocator_->SetProperties(&request, nullptr), E_POINTER);

  ASSERT_EQ(allocator_->Commit(), S_OK);
  // The values are valid in themselves, so only the committed state can be the cause of the
  // refusal. The same request is repeated below in the other states.
  EXPECT_EQ(SetProps(8, 64), VFW_E_ALREADY_COMMITTED);
  IMediaSample* out = Take();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(SetProps(8, 64), VFW_E_BUFFERS_OUTSTANDING);

  // Nothing refused was stored.
  ALLOCATOR_PROPERTIES props{};
  allocator_->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 2);
  EXPECT_EQ(props.cbBuffer, 50);

  Give(out);
  // With the last sample back the decommit is complete, and the request refused twice above now
  // goes through.
  EXPECT_EQ(SetProps(8, 64), S_OK);
}

TEST_F(MemAllocatorTest, CommitNeedsProperties) {
  EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);
  // A deliberately non-null start value, never dereferenced: finding null afterwards proves that
  // the failing GetBuffer cleared the output.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  // A count of zero is accepted as a property but is not enough to commit, so Commit still answers
  // as if no size had been set.
  ASSERT_EQ(SetProps(0, 10), S_OK);
  EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);
  ASSERT_EQ(SetProps(1, 10), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
  EXPECT_NE(Take(), nullptr);
}

TEST_F(MemAllocatorTest, GetBufferWaitsForAReleasedBuffer) {
  ASSERT_EQ(SetProps(1, 16), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  IMediaSample* first = Take();
  ASSERT_NE(first, nullptr);

  std::atomic<bool> returned{false};
  IMediaSample* got = nullptr;
  HRESULT hr = E_FAIL;
  // The flags are 0, so GetBuffer blocks while the only buffer is out. The plain variables hr and
  // got are written by this thread and read by the test only after join.
  std::thread waiter([&] {
    hr = allocator_->GetBuffer(&got, nullptr, nullptr, 0);
    returned = true;
  });
  // Waits until the thread is counted as waiting. Releasing the buffer sooner could let GetBuffer
  // find it free at once, and the test would pass without any wait having happened.
  ASSERT_TRUE(Eventually([&] { return allocator_->Waiting() == 1; }));
  EXPECT_FALSE(returned);
  Give(first);
  waiter.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(got, first);
  // Give took this sample off the held list, and the waiter received it again with a new
  // reference, so it is recorded anew for TearDown to release.
  if (got != nullptr) held_.push_back(got);
}

TEST_F(MemAllocatorTest, NoWaitGivesTimeoutWhenNoneIsFree) {
  ASSERT_EQ(SetProps(1, 16), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  ASSERT_NE(Take(), nullptr);
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator_->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}

// Decommit succeeds at once but only marks the allocator while buffers are out. The release step
// then runs once, inside the release of the last sample: freeCalls stays 0 after a returns and
// becomes 1 after b.
TEST_F(MemAllocatorTest, DecommitCompletesWhenTheLastBufferReturns) {
  ASSERT_EQ(SetProps(2, 32), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  IMediaSample* a = Take();
  IMediaSample* b = Take();
  ASSERT_NE(b, nullptr);
  std::vector<BYTE*> before = {Pointer(a), Pointer(b)};

  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(allocator_->freeCalls, 0);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  // The buffers still out stay usable.
  std::memset(before[0], 1, 32);
  Give(a);
  EXPECT_EQ(allocator_->freeCalls, 0);
  Give(b);
  EXPECT_EQ(allocator_->freeCalls, 1);
  // A second decommit has nothing left to complete.
  EXPECT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(allocator_->freeCalls, 1);

  // The block is kept: a new commit hands out the same buffers.
  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<BYTE*> after = {Pointer(Take()), Pointer(Take())};
  // Both lists are sorted because the claim is about which addresses are handed out, not in what
  // order they come after being returned.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST_F(MemAllocatorTest, DecommitWithEverythingBackFreesAtOnce) {
  ASSERT_EQ(SetProps(2, 32), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(allocator_->freeCalls, 1);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(none, nullptr);
}

// The second Commit arrives while one buffer is still out. Returning that buffer must then put it
// back among the free ones instead of finishing the old decommit, so the release step never runs
// and both buffers can be taken.
TEST_F(MemAllocatorTest, CommitCancelsAPendingDecommit) {
  ASSERT_EQ(SetProps(2, 32), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  IMediaSample* out = Take();
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  Give(out);
  EXPECT_EQ(allocator_->freeCalls, 0);
  EXPECT_NE(Take(), nullptr);
  EXPECT_NE(Take(), nullptr);
}

// The decommit completes at once since nothing is out, which is what allows the new properties.
// The count of 3 and the size of 48 show that the old block of 2 by 32 is not reused.
TEST_F(MemAllocatorTest, NewPropertiesAfterADecommitGiveANewBlock) {
  ASSERT_EQ(SetProps(2, 32), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ASSERT_EQ(SetProps(3, 48), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  int count = 0;
  while (IMediaSample* s = Take()) {
    EXPECT_EQ(s->GetSize(), 48);
    std::memset(Pointer(s), 2, 48);
    ++count;
  }
  EXPECT_EQ(count, 3);
}

// The single buffer is held by the test, so each waiter must block. Decommit has to release all of
// them, not just one, which is why the test runs with one waiter and again with three.
TEST_F(MemAllocatorTest, DecommitWakesEveryBlockedGetBuffer) {
  for (int waiters : {1, 3}) {
    SCOPED_TRACE(waiters);
    ASSERT_EQ(SetProps(1, 16), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    IMediaSample* out = Take();
    ASSERT_NE(out, nullptr);

    std::vector<HRESULT> results(waiters, S_OK);
    std::vector<IMediaSample*> samples(waiters, reinterpret_cast<IMediaSample*>(1));
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
      // The index is captured by value because the loop variable moves on. Each thread writes only
      // its own elements of the two vectors, so no lock is needed, and join comes before they are
      // read.
      threads.emplace_back([&, i] {
        results[i] = allocator_->GetBuffer(&samples[i], nullptr, nullptr, 0);
      });
    }
    ASSERT_TRUE(Eventually([&] { return allocator_->Waiting() == waiters; }));
    ASSERT_EQ(allocator_->Decommit(), S_OK);
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < waiters; ++i) {
      EXPECT_EQ(results[i], VFW_E_NOT_COMMITTED) << i;
      EXPECT_EQ(samples[i], nullptr) << i;
    }
    IMediaSample* none = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The allocator and its counter last through both rounds. The first goes from 0 to 1 when the
    // buffer returns, the second from 1 to 2.
    EXPECT_EQ(allocator_->freeCalls, waiters == 1 ? 0 : 1);
    Give(out);
    EXPECT_EQ(allocator_->freeCalls, waiters == 1 ? 1 : 2);
  }
}

// Four threads share two buffers, so they contend through 1200 takes in all. The threads release
// their samples directly instead of using Take and Give, because the held list has no lock.
TEST_F(MemAllocatorTest, BuffersAreNeverHandedToTwoThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  ASSERT_EQ(SetProps(2, sizeof(int)), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::atomic<int> clashes{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        IMediaSample* s = nullptr;
        if (allocator_->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          return;
        }
        // Whoever holds the buffer owns its bytes; another holder would overwrite the mark.
        int* mark = reinterpret_cast<int*>(Pointer(s));
        *mark = t;
        // Gives other threads a chance to run between the write and the check, which makes a
        // doubly issued buffer more likely to show.
        std::this_thread::yield();
        if (*mark != t) ++clashes;
        s->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(clashes, 0);
  EXPECT_EQ(allocator_->Waiting(), 0);
}

TEST_F(MemAllocatorTest, AnswersIMemAllocatorOnly) {
  IMemAllocator* asAllocator = nullptr;
  ASSERT_EQ(allocator_->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&asAllocator)),
            S_OK);
  EXPECT_EQ(asAllocator, static_cast<IMemAllocator*>(allocator_));
  asAllocator->Release();
  // Starts non-null so that the check for null proves the failed query cleared it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(allocator_->QueryInterface(IID_IMediaSample, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(MemAllocatorLifetime, LastReferenceWaitsForOutstandingSamples) {
  // The count is compared with its value at the start, not with zero, so objects alive elsewhere
  // do not matter. Only the allocator adds to it here: the expected rise is one, although two
  // samples exist.
  const LONG before = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("short-lived", nullptr, &hr);
  IMemAllocator* ref = nullptr;
  ASSERT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                   reinterpret_cast<void**>(&ref)),
            S_OK);
  ALLOCATOR_PROPERTIES request{2, 64, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(ref->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(ref->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(ref->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Decommitting with the sample out leaves the decommit pending. The Release below returns 0, yet
  // destruction has to wait until the sample comes back.
  ref->Decommit();
  EXPECT_EQ(ref->Release(), 0u);
  // Still alive, and the sample's memory with it.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memset(p, 3, 64);
  sample->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Here the allocator is still committed when its last reference goes, with no explicit Decommit.
// As no sample is out, destruction happens inside that release.
TEST(MemAllocatorLifetime, LastReferenceWithEverythingBackDestroys) {
  const LONG before = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("short-lived", nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{2, 64, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  allocator->NonDelegatingRelease();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

#ifdef NORVANE_FAULT_INJECTION
TEST(MemAllocatorFaults, NoSemaphoreIsReportedAtConstruction) {
  // The 0 means that no call succeeds first, so the very first semaphore creation fails. The
  // switch is reset before the check so that it affects nothing but the constructor.
  norvane::fault::FailAfter(norvane::fault::Call::CreateSemaphore, 0);
  HRESULT hr = S_OK;
  CMemAllocator allocator("no semaphore", nullptr, &hr);
  norvane::fault::Reset();
  EXPECT_EQ(hr, E_OUTOFMEMORY);
}
#endif

}  // namespace
