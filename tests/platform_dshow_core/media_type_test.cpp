// Media type helpers: the default type, deep copies that own their format block and hold pUnk,
// freeing, task-memory copies and the major/sub/format comparison.
#include <cstring>

#include "platform/dshow/media_type.h"
#include "test_support.h"

namespace {

// Checks who owns what when media types are copied, created and freed. A source type with a small
// format block and a counted object supplies the data, and the object's reference count shows each
// hold being taken and given back. Failure paths must leave an output that owns nothing, which the
// injected allocation failures check as well. A table of single changes shows which fields take
// part in matching.
NORVANE_DEFINE_GUID(kSubtypeA, 0x11111111, 0x2222, 0x3333, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                    0xaa, 0xbb);

// A type with a five-byte format block in task memory and a counted pUnk.
struct OwnedType {
  // Takes a reference of its own on the object passed in; the destructor gives it back through
  // FreeMediaType.
  explicit OwnedType(IUnknown* unk = nullptr) {
    std::memset(&mt, 0, sizeof(mt));
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = kSubtypeA;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bTemporalCompression = TRUE;
    mt.lSampleSize = 321;
    mt.cbFormat = 5;
    mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(5));
    std::memcpy(mt.pbFormat, "\x01\x02\x03\x04\x05", 5);
    if (unk != nullptr) {
      unk->AddRef();
      mt.pUnk = unk;
    }
  }
  ~OwnedType() { FreeMediaType(mt); }
  AM_MEDIA_TYPE mt;
};

TEST(MediaType, DefaultTypeIsZeroButFixedSizeSamplesOfOneByte) {
  AM_MEDIA_TYPE mt;
  // Filled with a junk pattern first, so a field that the initialiser skipped would show up.
  std::memset(&mt, 0xAB, sizeof(mt));
  InitDefaultMediaType(&mt);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_EQ(mt.formattype, GUID_NULL);
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
}

TEST(MediaType, CopyOwnsItsFormatBlockAndHoldsPUnk) {
  CountingUnknown unk;
  OwnedType src(&unk);
  // One reference from the object's creation and one from the source type. Each further copy adds
  // one.
  ASSERT_EQ(unk.refs, 2);

  AM_MEDIA_TYPE copy;
  ASSERT_EQ(CopyMediaType(&copy, &src.mt), S_OK);
  EXPECT_TRUE(MediaTypesMatch(copy, src.mt));
  EXPECT_EQ(copy.lSampleSize, 321u);
  EXPECT_EQ(copy.bTemporalCompression, TRUE);
  ASSERT_EQ(copy.cbFormat, 5u);
  ASSERT_NE(copy.pbFormat, nullptr);
  // Equal contents at a different address: the block was duplicated, not shared.
  EXPECT_NE(copy.pbFormat, src.mt.pbFormat);
  EXPECT_EQ(std::memcmp(copy.pbFormat, "\x01\x02\x03\x04\x05", 5), 0);
  EXPECT_EQ(copy.pUnk, &unk);
  EXPECT_EQ(unk.refs, 3);

  // The copy lives on its own: changing and freeing the source leaves it as it was.
  src.mt.pbFormat[0] = 0x7F;
  // The source's destructor frees it a second time at the end of the test, which relies on the
  // fields being zeroed here.
  FreeMediaType(src.mt);
  EXPECT_EQ(unk.refs, 2);
  EXPECT_EQ(copy.pbFormat[0], 0x01);

  FreeMediaType(copy);
  EXPECT_EQ(unk.refs, 1);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pUnk, nullptr);
  // Freed fields are zeroed, so freeing again releases nothing twice.
  FreeMediaType(copy);
  EXPECT_EQ(unk.refs, 1);
}

TEST(MediaType, CopyNeverSharesAPointerItDidNotAllocate) {
  // A stray pointer beside a zero length must not end up owned by two types.
  BYTE stray[4] = {};
  AM_MEDIA_TYPE src;
  InitDefaultMediaType(&src);
  // The length stays 0, so the pointer describes no data. It also points to the stack, so it must
  // never reach a task-memory free.
  src.pbFormat = stray;
  AM_MEDIA_TYPE copy;
  ASSERT_EQ(CopyMediaType(&copy, &src), S_OK);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
}

TEST(MediaType, CopyRefusesALengthWithoutABlock) {
  CountingUnknown unk;
  AM_MEDIA_TYPE src;
  InitDefaultMediaType(&src);
  src.cbFormat = 16;
  // Set without AddRef, and this source is never freed, so the count stays at 1 unless the refused
  // copy touches it.
  src.pUnk = &unk;
  AM_MEDIA_TYPE copy;
  EXPECT_EQ(CopyMediaType(&copy, &src), E_INVALIDARG);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(unk.refs, 1);
  EXPECT_EQ(CopyMediaType(nullptr, &src), E_POINTER);
  EXPECT_EQ(CopyMediaType(&copy, nullptr), E_POINTER);
}

TEST(MediaType, CopyOntoItselfChangesNothing) {
  CountingUnknown unk;
  OwnedType src(&unk);
  BYTE* block = src.mt.pbFormat;
  // Copying onto itself must neither free the block before reading it nor take another reference.
  EXPECT_EQ(CopyMediaType(&src.mt, &src.mt), S_OK);
  EXPECT_EQ(src.mt.pbFormat, block);
  EXPECT_EQ(unk.refs, 2);
}

TEST(MediaType, CreateAndDeleteGoThroughTaskMemory) {
  CountingUnknown unk;
  OwnedType src(&unk);
  AM_MEDIA_TYPE* copy = CreateMediaType(&src.mt);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(MediaTypesMatch(*copy, src.mt));
  EXPECT_NE(copy->pbFormat, src.mt.pbFormat);
  EXPECT_EQ(std::memcmp(copy->pbFormat, src.mt.pbFormat, 5), 0);
  // Creation holds the object just as a copy does: 1 for the object, 1 for the source, 1 for the
  // new type.
  EXPECT_EQ(unk.refs, 3);
  DeleteMediaType(copy);
  EXPECT_EQ(unk.refs, 2);

  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  DeleteMediaType(nullptr);
}

TEST(MediaType, MatchComparesMajorSubAndFormatTypeOnly) {
  struct Case {
    const char* name;
    void (*change)(AM_MEDIA_TYPE&);
    bool match;
  };
  // Each entry changes the second of two equal types. Sample size, flags and even the bytes of the
  // format block may differ and still match.
  const Case cases[] = {
      {"identical", [](AM_MEDIA_TYPE&) {}, true},
      {"sample size and flags", [](AM_MEDIA_TYPE& m) { m.lSampleSize = 9; m.bFixedSizeSamples = FALSE; }, true},
      {"format block contents", [](AM_MEDIA_TYPE& m) { m.pbFormat[2] = 0x55; }, true},
      {"major type", [](AM_MEDIA_TYPE& m) { m.majortype = MEDIATYPE_Stream; }, false},
      {"subtype", [](AM_MEDIA_TYPE& m) { m.subtype = MEDIASUBTYPE_PCM; }, false},
      {"format type", [](AM_MEDIA_TYPE& m) { m.formattype = FORMAT_None; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one change can't carry over into the next.
    OwnedType a;
    OwnedType b;
    c.change(b.mt);
    EXPECT_EQ(MediaTypesMatch(a.mt, b.mt), c.match) << c.name;
    // Swapped arguments must give the same answer.
    EXPECT_EQ(MediaTypesMatch(b.mt, a.mt), c.match) << c.name;
  }
}

#ifdef NORVANE_FAULT_INJECTION
class MediaTypeOutOfMemory : public ::testing::Test {
 protected:
  // Clears the injection even if a test stops early, so later tests get working allocations.
  void TearDown() override { norvane::fault::Reset(); }
};

TEST_F(MediaTypeOutOfMemory, CopyLeavesNoBlockAndNoReference) {
  CountingUnknown unk;
  OwnedType src(&unk);
  AM_MEDIA_TYPE copy;
  norvane::fault::FailAfter(norvane::fault::Call::CoTaskMemAlloc, 0);
  EXPECT_EQ(CopyMediaType(&copy, &src.mt), E_OUTOFMEMORY);
  norvane::fault::Reset();
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(unk.refs, 2);
  // The plain fields are still copied when the block can't be allocated; only the owned parts are
  // left empty.
  EXPECT_TRUE(MediaTypesMatch(copy, src.mt));
}

TEST_F(MediaTypeOutOfMemory, CreateGivesNullWhicheverAllocationFails) {
  CountingUnknown unk;
  OwnedType src(&unk);
  // With 0 the first allocation fails. With 1 the first succeeds and the second fails, so what was
  // already allocated has to be undone.
  for (int successes : {0, 1}) {
    norvane::fault::FailAfter(norvane::fault::Call::CoTaskMemAlloc, successes);
    EXPECT_EQ(CreateMediaType(&src.mt), nullptr) << successes;
    norvane::fault::Reset();
    // Still 2, the object's own and the source's: the failed creation kept no reference.
    EXPECT_EQ(unk.refs, 2) << successes;
  }
}
#endif

}  // namespace
