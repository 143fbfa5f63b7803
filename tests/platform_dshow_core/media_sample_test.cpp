// CMediaSample: flags, times, lengths, media type, its reference count and the hand-back to
// its allocator on the last Release.
#include <cstring>

#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"
#include "test_support.h"

namespace {

// Tests a media sample mostly through the allocator that owns it. The fixture commits an allocator
// with a single buffer and takes that buffer's sample, so a further non-blocking request succeeds
// only once the sample has been given back. Tests use this to observe the last Release and to look
// at the same sample after reuse. Others work on the sample's own state, and one builds samples
// directly over stack buffers.
constexpr LONG kBufferSize = 64;

// A committed memory allocator with one buffer, and that buffer's sample, handed out.
class MediaSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    auto* made = new CMemAllocator("test allocator", nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // The interface pointer obtained here carries the reference that TearDown releases; the raw
    // pointer is not used after this.
    ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                reinterpret_cast<void**>(&allocator_)),
              S_OK);
    // One buffer of 64 bytes, alignment 1 and no prefix. The single buffer is what makes TakeFree
    // conclusive.
    ALLOCATOR_PROPERTIES request{1, kBufferSize, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    ASSERT_EQ(allocator_->GetBuffer(&sample_, nullptr, nullptr, 0), S_OK);
  }
  void TearDown() override {
    // Null when a test gave the sample back and TakeFree found none. Otherwise the sample goes
    // back before its allocator is decommitted and released.
    if (sample_ != nullptr) sample_->Release();
    allocator_->Decommit();
    allocator_->Release();
  }

  // The allocator's one buffer, if it is free: proves that a sample went back.
  IMediaSample* TakeFree() {
    IMediaSample* sample = nullptr;
    // AM_GBF_NOWAIT makes the call fail at once when the only buffer is out; without it the test
    // would block waiting for itself.
    return allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK ? sample
                                                                                    : nullptr;
  }

  IMemAllocator* allocator_ = nullptr;
  IMediaSample* sample_ = nullptr;
};

TEST_F(MediaSampleTest, FlagsAreSetAndClearedEachOnItsOwn) {
  // Pairs each setter with its getter as member pointers, so one loop can check every flag against
  // the others.
  struct Flag {
    const char* name;
    HRESULT (IMediaSample::*set)(BOOL);
    HRESULT (IMediaSample::*is)();
  };
  const Flag flags[] = {
      {"sync point", &IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
      {"preroll", &IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
      {"discontinuity", &IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity},
  };
  for (const Flag& f : flags) {
    EXPECT_EQ((sample_->*f.is)(), S_FALSE) << f.name;
    EXPECT_EQ((sample_->*f.set)(TRUE), S_OK) << f.name;
    EXPECT_EQ((sample_->*f.is)(), S_OK) << f.name;
    // With only this flag set, the others must still read S_FALSE, which would catch two flags
    // sharing storage.
    for (const Flag& other : flags) {
      if (&other != &f) {
        EXPECT_EQ((sample_->*other.is)(), S_FALSE) << f.name << " / " << other.name;
      }
    }
    EXPECT_EQ((sample_->*f.set)(FALSE), S_OK) << f.name;
    EXPECT_EQ((sample_->*f.is)(), S_FALSE) << f.name;
  }
}

TEST_F(MediaSampleTest, TimesAreKeptUntilCleared) {
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  REFERENCE_TIME setStart = 200000;
  REFERENCE_TIME setStop = 400000;
  ASSERT_EQ(sample_->SetTime(&setStart, &setStop), S_OK);
  ASSERT_EQ(sample_->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 200000);
  EXPECT_EQ(stop, 400000);

  // A start without a stop: the stop reads as one unit after the start.
  ASSERT_EQ(sample_->SetTime(&setStart, nullptr), S_OK);
  // Success with a distinct code: the stop is made up from the start, 200000 + 1 = 200001, and the
  // earlier 400000 is gone.
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 200000);
  EXPECT_EQ(stop, 200001);

  ASSERT_EQ(sample_->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample_->GetTime(nullptr, &stop), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTimesAreKeptUntilCleared) {
  LONGLONG start = -1;
  LONGLONG stop = -1;
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG setStart = 7;
  LONGLONG setStop = 8;
  ASSERT_EQ(sample_->SetMediaTime(&setStart, &setStop), S_OK);
  ASSERT_EQ(sample_->GetMediaTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(stop, 8);
  // Unlike SetTime, a start without a stop is refused here. Only a null start, as in the next
  // call, clears the pair.
  EXPECT_EQ(sample_->SetMediaTime(&setStart, nullptr), E_POINTER);
  ASSERT_EQ(sample_->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  // Media times and sample times are independent.
  REFERENCE_TIME t = 0;
  EXPECT_EQ(sample_->GetTime(&t, &t), VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, ActualLengthStaysWithinTheBuffer) {
  EXPECT_EQ(sample_->GetSize(), kBufferSize);
  EXPECT_EQ(sample_->GetActualDataLength(), kBufferSize);
  struct Case {
    LONG length;
    HRESULT result;
    LONG after;
  };
  // The order matters, since each case runs on the length left by the one before: 10 is stored,
  // then 65 and -1 are refused and 10 must remain.
  const Case cases[] = {
      {0, S_OK, 0},
      {kBufferSize, S_OK, kBufferSize},
      {10, S_OK, 10},
      {kBufferSize + 1, VFW_E_BUFFER_OVERFLOW, 10},
      {-1, VFW_E_BUFFER_OVERFLOW, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_->SetActualDataLength(c.length), c.result) << c.length;
    EXPECT_EQ(sample_->GetActualDataLength(), c.after) << c.length;
    EXPECT_EQ(sample_->GetSize(), kBufferSize) << c.length;
  }
}

TEST_F(MediaSampleTest, MediaTypeIsCopiedInAndOut) {
  // A non-null start value shows that the call itself writes null when no type is set.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  AM_MEDIA_TYPE mt;
  InitDefaultMediaType(&mt);
  mt.majortype = MEDIATYPE_Audio;
  mt.cbFormat = 3;
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(3));
  std::memcpy(mt.pbFormat, "abc", 3);
  ASSERT_EQ(sample_->SetMediaType(&mt), S_OK);
  // Changes and frees the caller's block after the set. Reading "abc" back below then proves that
  // the sample holds its own copy.
  mt.pbFormat[0] = 'z';
  FreeMediaType(mt);

  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
  ASSERT_EQ(got->cbFormat, 3u);
  EXPECT_EQ(std::memcmp(got->pbFormat, "abc", 3), 0);
  // The type handed out is the caller's to delete, both the structure and its format block.
  DeleteMediaType(got);

  ASSERT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
}

TEST_F(MediaSampleTest, LastReleaseReturnsItToItsAllocator) {
  // The fixture already holds the only buffer, so nothing is free yet.
  EXPECT_EQ(TakeFree(), nullptr);
  // An extra reference keeps it out.
  EXPECT_EQ(sample_->AddRef(), 2u);
  EXPECT_EQ(sample_->Release(), 1u);
  EXPECT_EQ(TakeFree(), nullptr);

  // Kept for comparison by address only: the allocator owns the sample object and hands the same
  // one out again.
  IMediaSample* original = sample_;
  // Zero references here means back in the allocator's free list, not destroyed.
  EXPECT_EQ(sample_->Release(), 0u);
  sample_ = TakeFree();
  ASSERT_EQ(sample_, original);
  // Handed out again with exactly the caller's reference.
  EXPECT_EQ(sample_->AddRef(), 2u);
  EXPECT_EQ(sample_->Release(), 1u);
}

TEST_F(MediaSampleTest, ReuseStartsCleanButKeepsTheBuffer) {
  // The buffer address is noted before release, to be compared with the one seen after reuse.
  BYTE* buffer = nullptr;
  ASSERT_EQ(sample_->GetPointer(&buffer), S_OK);
  REFERENCE_TIME start = 1;
  REFERENCE_TIME stop = 2;
  LONGLONG mediaStart = 3;
  LONGLONG mediaStop = 4;
  AM_MEDIA_TYPE mt;
  InitDefaultMediaType(&mt);
  sample_->SetTime(&start, &stop);
  sample_->SetMediaTime(&mediaStart, &mediaStop);
  sample_->SetSyncPoint(TRUE);
  sample_->SetPreroll(TRUE);
  sample_->SetDiscontinuity(TRUE);
  sample_->SetMediaType(&mt);
  // The one setting expected to survive: 17 is read back at the end, while the times, flags and
  // type set above are gone.
  sample_->SetActualDataLength(17);
  sample_->Release();

  sample_ = TakeFree();
  ASSERT_NE(sample_, nullptr);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample_->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(sample_->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample_->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample_->IsDiscontinuity(), S_FALSE);
  AM_MEDIA_TYPE* got = nullptr;
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  BYTE* again = nullptr;
  ASSERT_EQ(sample_->GetPointer(&again), S_OK);
  EXPECT_EQ(again, buffer);
  EXPECT_EQ(sample_->GetSize(), kBufferSize);
  EXPECT_EQ(sample_->GetActualDataLength(), 17);
}

TEST_F(MediaSampleTest, QueryInterfaceAnswersItsTwoInterfaces) {
  for (const IID& iid : {IID_IUnknown, IID_IMediaSample}) {
    void* got = nullptr;
    ASSERT_EQ(sample_->QueryInterface(iid, &got), S_OK);
    EXPECT_EQ(got, static_cast<void*>(sample_));
    // The query added a reference to the fixture's own, so releasing it must bring the count from
    // 2 back to 1.
    EXPECT_EQ(sample_->Release(), 1u);
  }
  void* got = reinterpret_cast<void*>(1);
  EXPECT_EQ(sample_->QueryInterface(IID_IMemAllocator, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(sample_->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
}

TEST(MediaSample, OverAGivenBuffer) {
  HRESULT hr = S_OK;
  CMemAllocator allocator("owner", nullptr, &hr);
  BYTE first[8];
  BYTE second[32];
  // Built directly over a stack array, with no SetProperties or Commit on the allocator, so the
  // sample's size comes from the constructor argument.
  CMediaSample sample("sample", &allocator, &hr, first, sizeof(first));
  EXPECT_EQ(hr, S_OK);
  BYTE* pointer = nullptr;
  sample.GetPointer(&pointer);
  EXPECT_EQ(pointer, first);
  EXPECT_EQ(sample.GetSize(), 8);
  EXPECT_EQ(sample.GetActualDataLength(), 8);

  // Shortened first, so that the check for 32 below shows SetPointer resetting the data length to
  // the full new size.
  sample.SetActualDataLength(2);
  EXPECT_EQ(sample.SetPointer(second, sizeof(second)), S_OK);
  sample.GetPointer(&pointer);
  EXPECT_EQ(pointer, second);
  EXPECT_EQ(sample.GetSize(), 32);
  EXPECT_EQ(sample.GetActualDataLength(), 32);
  // A refused call must leave the earlier buffer size in place.
  EXPECT_EQ(sample.SetPointer(first, -1), E_INVALIDARG);
  EXPECT_EQ(sample.GetSize(), 32);

  // A separate result that starts as S_OK, so the error can only have been written by the
  // constructor.
  HRESULT orphan = S_OK;
  CMediaSample withoutAllocator("orphan", nullptr, &orphan, first, sizeof(first));
  EXPECT_EQ(orphan, E_POINTER);
}

#ifdef NORVANE_FAULT_INJECTION
TEST_F(MediaSampleTest, SetMediaTypeOutOfMemoryKeepsThePreviousType) {
  AM_MEDIA_TYPE mt;
  InitDefaultMediaType(&mt);
  mt.majortype = MEDIATYPE_Audio;
  ASSERT_EQ(sample_->SetMediaType(&mt), S_OK);
  AM_MEDIA_TYPE other;
  InitDefaultMediaType(&other);
  other.majortype = MEDIATYPE_Stream;
  // Zero successes allowed: the very next task-memory allocation fails.
  norvane::fault::FailAfter(norvane::fault::Call::CoTaskMemAlloc, 0);
  EXPECT_EQ(sample_->SetMediaType(&other), E_OUTOFMEMORY);
  // Injection ends before GetMediaType, which needs task memory for the copy it returns.
  norvane::fault::Reset();
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
  DeleteMediaType(got);
}
#endif

}  // namespace
