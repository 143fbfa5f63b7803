// Loading a file: Load's answers, what GetCurFile reports, the pin that a load creates with
// its media type and duration, the stream information, and the filter a failed open leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter_ids.h"
#include "formats/media_subtypes.h"
#include "platform/dshow/base_pin.h"
#include "platform/dshow/media_type.h"
#include "streaming/sequential_allocator.h"
#include "tests/filter/source_filter_fixture.h"
#include "tests/formats/support/id3_tag_writer.h"

namespace {

using filter_test::LeakCheckedTest;
using filter_test::OwnedFilter;
using testing_support::DataFile;
using testing_support::TempFile;

// A test that needs missing files or a folder asks for Scratch(); the folder is created on the
// first call and goes with the fixture. Tests that never ask leave nothing on disk.
class FilterLoadTest : public LeakCheckedTest {
 protected:
  std::filesystem::path Scratch() {
    if (!scratch_) {
      // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
      // string, and afterwards it holds the real path.
      std::string pattern =
          (std::filesystem::temp_directory_path() / "norvane-filter-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      // Stored only after mkdtemp has succeeded, so the destructor removes nothing but a folder
      // created here.
      scratch_ = pattern;
    }
    return *scratch_;
  }
  ~FilterLoadTest() override {
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    if (scratch_) std::filesystem::remove_all(*scratch_, ignored);
  }

 private:
  std::optional<std::filesystem::path> scratch_;
};

// A path that exists but that the current user, root included, cannot open for reading.
std::optional<std::filesystem::path> UnreadablePath() {
  // Permission bits on an ordinary file would not stop root, so kernel entries are probed instead.
  // Which of them exist and refuse reading depends on the system, hence several candidates and an
  // actual attempt to open each.
  for (const char* candidate : {"/proc/sys/vm/drop_caches", "/proc/sys/vm/compact_memory",
                                "/proc/self/clear_refs", "/sys/bus/pci/rescan"}) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    FILE* probe = std::fopen(candidate, "rb");
    if (probe == nullptr) return std::filesystem::path(candidate);
    std::fclose(probe);
  }
  // With no suitable path the caller skips its test; it does not fail it.
  return std::nullopt;
}

// The major type is the one field that differs between the uses: GUID_NULL before a load,
// MEDIATYPE_Stream once a file was given without a type. As the format block must be null, a
// caller may overwrite the structure afterwards without leaking.
void ExpectDefaultType(const AM_MEDIA_TYPE& type, REFGUID major) {
  EXPECT_EQ(type.majortype, major);
  EXPECT_EQ(type.subtype, GUID_NULL);
  EXPECT_EQ(type.formattype, GUID_NULL);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
}

// GetCurFile is expected to succeed even when there is no name; a null name then becomes the text
// "<null>". When a type is asked for, its format block passes to the caller, who frees it.
std::u16string CurrentName(const OwnedFilter& filter, AM_MEDIA_TYPE* type = nullptr) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(filter.FileSource()->GetCurFile(&name, type), S_OK);
  std::u16string result = name != nullptr ? std::u16string(name) : u"<null>";
  // The text has been copied by now, and CoTaskMemFree accepts the null of a filter without a
  // name.
  CoTaskMemFree(name);
  return result;
}

// Load has three kinds of answer: S_OK with one pin, S_FALSE for a file that opens but holds no
// stream it can play, and E_FAIL for a path that cannot be opened. Only the first creates a pin.
TEST_F(FilterLoadTest, LoadAnswersByWhatThePathHolds) {
  TempFile amr(filter_test::Amr12200(20).Bytes(), ".amr");
  TempFile aac(filter_test::Adts8000Mono(20, 200).Bytes(), ".aac");
  TempFile text(std::vector<uint8_t>(300, 'x'), ".amr");
  TempFile empty(std::vector<uint8_t>{}, ".aac");
  // The six bytes identify the format but no frame follows, so a right beginning is not enough for
  // a pin.
  TempFile magicOnly(std::vector<uint8_t>{'#', '!', 'A', 'M', 'R', '\n'}, ".amr");

  struct Case {
    const char* what;
    std::filesystem::path path;
    HRESULT expected;
    int pins;
  };
  // In the first missing row the folder exists and only the file does not; in the second the
  // folder is missing too. The last row loads the folder itself.
  std::vector<Case> cases = {
      {"an AMR file", amr.Path(), S_OK, 1},
      {"an ADTS file", aac.Path(), S_OK, 1},
      {"a real AMR file", DataFile("amrnb_12200_dtx.amr"), S_OK, 1},
      {"a real AMR-WB file", DataFile("amrwb_23850_dtx.awb"), S_OK, 1},
      {"a real AAC file", DataFile("aac_lc_48000_mono.aac"), S_OK, 1},
      {"text", text.Path(), S_FALSE, 0},
      {"an empty file", empty.Path(), S_FALSE, 0},
      {"the AMR magic alone", magicOnly.Path(), S_FALSE, 0},
      {"a missing file", Scratch() / "missing.amr", E_FAIL, 0},
      {"a file in a missing folder", Scratch() / "none" / "missing.aac", E_FAIL, 0},
      {"a folder", Scratch(), E_FAIL, 0},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new filter for each row, since one that has answered S_OK or S_FALSE refuses further
    // loads.
    OwnedFilter filter;
    EXPECT_EQ(filter.Load(c.path), c.expected);
    EXPECT_EQ(filter->GetPinCount(), c.pins);
  }
}

TEST_F(FilterLoadTest, AFileNobodyMayReadIsRefusedLikeAMissingOne) {
  const std::optional<std::filesystem::path> unreadable = UnreadablePath();
  if (!unreadable) GTEST_SKIP() << "no path here refuses reading to this user";
  OwnedFilter filter;
  // E_FAIL, as for a missing path, and not S_FALSE: the file was never opened, so its name is not
  // kept either.
  EXPECT_EQ(filter.Load(*unreadable), E_FAIL);
  EXPECT_EQ(filter->GetPinCount(), 0);
  EXPECT_EQ(CurrentName(filter), u"<null>");
}

TEST_F(FilterLoadTest, ANullNameIsRefusedAndChangesNothing) {
  OwnedFilter filter;
  EXPECT_EQ(filter.FileSource()->Load(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(CurrentName(filter), u"<null>");
  EXPECT_EQ(filter->GetPinCount(), 0);
  TempFile amr(filter_test::Amr12200(5).Bytes(), ".amr");
  // The load after the null name succeeds, which shows that the refused call did not use up the
  // filter's single load.
  EXPECT_EQ(filter.Load(amr.Path()), S_OK);
}

// E_FAIL and S_FALSE leave different filters. After E_FAIL no name is kept and another Load is
// accepted; after S_FALSE the name stays and the next Load gets E_UNEXPECTED.
TEST_F(FilterLoadTest, AFileThatCannotBeOpenedLeavesTheFilterReadyForAnother) {
  OwnedFilter filter;
  EXPECT_EQ(filter.Load(Scratch() / "missing.amr"), E_FAIL);
  EXPECT_EQ(CurrentName(filter), u"<null>");
  EXPECT_EQ(filter.BaseFilter()->Pause(), S_OK) << "not the open-failed state";
  // Brings the filter back to the stopped state before the second load is tried.
  EXPECT_EQ(filter.BaseFilter()->Stop(), S_OK);

  TempFile amr(filter_test::Amr12200(5).Bytes(), ".amr");
  EXPECT_EQ(filter.Load(amr.Path()), S_OK);
  EXPECT_EQ(CurrentName(filter), amr.Path().u16string());
  EXPECT_EQ(filter->GetPinCount(), 1);
}

TEST_F(FilterLoadTest, ASecondLoadIsRefusedAndChangesNothing) {
  TempFile first(filter_test::Amr12200(5).Bytes(), ".amr");
  TempFile second(filter_test::Adts8000Mono(10, 300).Bytes(), ".aac");
  TempFile junk(std::vector<uint8_t>(64, 0x42), ".aac");

  struct Case {
    const char* what;
    const TempFile* first;
    HRESULT firstResult;
    int pins;
  };
  // The second row shows that an open which failed on the content counts as a load: the filter
  // keeps the junk file's name and has no pin.
  const Case cases[] = {{"after a load", &first, S_OK, 1},
                        {"after a failed open", &junk, S_FALSE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedFilter filter;
    ASSERT_EQ(filter.Load(c.first->Path()), c.firstResult);
    AM_MEDIA_TYPE given = {};
    given.majortype = MEDIATYPE_Audio;
    // The type passed here has a major type unlike the default, so the check for MEDIATYPE_Stream
    // below would fail if the refused call had stored it.
    EXPECT_EQ(filter.Load(second.Path(), &given), E_UNEXPECTED);
    // In the first row this is the very file already loaded, so naming the same path again is no
    // exception.
    EXPECT_EQ(filter.Load(first.Path()), E_UNEXPECTED);

    AM_MEDIA_TYPE type = {};
    EXPECT_EQ(CurrentName(filter, &type), c.first->Path().u16string());
    ExpectDefaultType(type, MEDIATYPE_Stream);
    FreeMediaType(type);
    EXPECT_EQ(filter->GetPinCount(), c.pins);
  }
}

TEST_F(FilterLoadTest, GetCurFileReportsTheNameAndTheTypeInTaskMemory) {
  OwnedFilter filter;
  EXPECT_EQ(filter.FileSource()->GetCurFile(nullptr, nullptr), E_POINTER);

  // Before any load: no name, and a type all zero but for fixed-size samples of size 1.
  AM_MEDIA_TYPE type;
  // The structure is filled with a pattern so that a field GetCurFile leaves unwritten shows up as
  // wrong, where zeroed memory would hide it.
  std::memset(&type, 0xCD, sizeof type);
  EXPECT_EQ(CurrentName(filter, &type), u"<null>");
  ExpectDefaultType(type, GUID_NULL);

  TempFile amr(filter_test::Amr12200(5).Bytes(), ".amr");
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  std::memset(&type, 0xCD, sizeof type);
  EXPECT_EQ(CurrentName(filter, &type), amr.Path().u16string());
  ExpectDefaultType(type, MEDIATYPE_Stream);
  // Without a type to fill the name alone is reported.
  EXPECT_EQ(CurrentName(filter, nullptr), amr.Path().u16string());
}

TEST_F(FilterLoadTest, ATypeGivenToLoadIsKeptAsADeepCopy) {
  // Seven bytes are no full wave format, although the format type says so. The filter has to keep
  // the block as given, without checking it or adjusting its length.
  const BYTE block[] = {1, 2, 3, 4, 5, 6, 7};
  AM_MEDIA_TYPE given = {};
  given.majortype = MEDIATYPE_Audio;
  given.subtype = MEDIASUBTYPE_SAMR;
  given.formattype = FORMAT_WaveFormatEx;
  given.lSampleSize = 42;
  given.cbFormat = sizeof block;
  // FreeMediaType gives the block back with CoTaskMemFree, so it must come from the task allocator
  // and not be the array above.
  given.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof block));
  std::memcpy(given.pbFormat, block, sizeof block);

  TempFile amr(filter_test::Amr12200(5).Bytes(), ".amr");
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(amr.Path(), &given), S_OK);
  // The caller's block may go at once.
  std::memset(given.pbFormat, 0, sizeof block);
  FreeMediaType(given);

  // The second round shows that each call hands out a block of its own: freeing the first answer
  // must leave the filter's copy intact.
  for (int round = 0; round < 2; ++round) {
    AM_MEDIA_TYPE type = {};
    CurrentName(filter, &type);
    EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_SAMR);
    EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(type.lSampleSize, 42u);
    ASSERT_EQ(type.cbFormat, sizeof block);
    ASSERT_NE(type.pbFormat, nullptr);
    EXPECT_EQ(std::memcmp(type.pbFormat, block, sizeof block), 0);
    FreeMediaType(type);
  }
}

// The valid indexes run from 0 to the pin count less one, so index 0 is null before a load and
// index 1 after it. Negative indexes are refused down to the smallest integer.
TEST_F(FilterLoadTest, PinsOutOfRangeAreNull) {
  OwnedFilter filter;
  EXPECT_EQ(filter->GetPin(0), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  TempFile amr(filter_test::Amr12200(5).Bytes(), ".amr");
  ASSERT_EQ(filter.Load(amr.Path()), S_OK);
  ASSERT_EQ(filter->GetPinCount(), 1);
  EXPECT_NE(filter->GetPin(0), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  EXPECT_EQ(filter->GetPin(1), nullptr);
  EXPECT_EQ(filter->GetPin(INT32_MIN), nullptr);
}

// Two upper-case digits for each byte with single blanks between, so that 0x40 0x1F becomes "40
// 1F". The blocks are compared as text because a failure then prints readable bytes. A count of 0
// gives an empty string without touching the pointer.
std::string Hex(const BYTE* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

TEST_F(FilterLoadTest, TheLoadCreatesOnePinNamedAudioOfferingTheStreamsTypes) {
  const std::string amrBlock = "02 00 01 00 40 1F 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00";
  struct Offered {
    GUID subtype;
    std::string block;
  };
  struct Case {
    const char* file;
    std::vector<Offered> types;  // in the order offered
  };
  // The ADTS type's average byte rate is the measured bit rate over 8: 66368 and 53522 bit/s.
  const Case cases[] = {
      {"amrnb_4750.amr", {{MEDIASUBTYPE_SAMR, amrBlock}}},
      {"amrnb_12200.amr", {{MEDIASUBTYPE_SAMR, amrBlock}}},
      {"amrnb_12200_dtx.amr", {{MEDIASUBTYPE_SAMR, amrBlock}}},
      {"aac_lc_44100_stereo.aac",
       {{MEDIASUBTYPE_AAC_00FF, "00 00 02 00 44 AC 00 00 00 00 00 00 00 00 10 00 04 00 12 10 EE EE"},
        {MEDIASUBTYPE_AAC_1600, "00 16 02 00 44 AC 00 00 68 20 00 00 01 00 10 00 00 00"}}},
      {"aac_lc_48000_mono.aac",
       {{MEDIASUBTYPE_AAC_00FF, "00 00 01 00 80 BB 00 00 00 00 00 00 00 00 10 00 04 00 11 88 EE EE"},
        {MEDIASUBTYPE_AAC_1600, "00 16 01 00 80 BB 00 00 22 1A 00 00 01 00 10 00 00 00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OwnedFilter filter;
    ASSERT_EQ(filter.Load(DataFile(c.file)), S_OK);
    ASSERT_EQ(filter->GetPinCount(), 1);
    CBasePin* pin = filter->GetPin(0);
    ASSERT_NE(pin, nullptr);

    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"Audio");
    CoTaskMemFree(id);
    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    IPin* found = nullptr;
    // FindPin must lead back to the same pin object by the name QueryId gave, and its answer
    // carries a reference that is released below.
    ASSERT_EQ(filter.BaseFilter()->FindPin(WSTR("Audio"), &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(pin));
    found->Release();

    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    // Three places for at most two expected types: Next answers S_FALSE when it delivers fewer
    // than asked, which proves the list has ended. Asking for the exact number would not reveal a
    // surplus type.
    AM_MEDIA_TYPE* offered[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(3, offered, &fetched), S_FALSE);
    types->Release();
    EXPECT_EQ(fetched, c.types.size());
    for (ULONG i = 0; i < fetched; ++i) {
      const AM_MEDIA_TYPE& type = *offered[i];
      // A surplus type has no row to compare with and must not index past the expected list, yet
      // it still has to be freed. The count check above has already reported it.
      if (i < c.types.size()) {
        SCOPED_TRACE(i);
        EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(type.subtype, c.types[i].subtype);
        EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
        // Variable sample sizes go with a size of 0, unlike the default type of GetCurFile, which
        // says fixed samples of size 1.
        EXPECT_EQ(type.bFixedSizeSamples, FALSE);
        EXPECT_EQ(type.bTemporalCompression, FALSE);
        EXPECT_EQ(type.lSampleSize, 0u);
        EXPECT_EQ(type.pUnk, nullptr);
        EXPECT_EQ(Hex(type.pbFormat, type.cbFormat), c.types[i].block);
        // The pin takes what it offers.
        EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&type), S_OK);
      }
      // Next allocates both the structure and its format block, and DeleteMediaType frees the two.
      // FreeMediaType would free the block alone.
      DeleteMediaType(offered[i]);
    }
  }
}

TEST_F(FilterLoadTest, TheLoadHandsTheStreamDurationToThePin) {
  TempFile amr(filter_test::Amr12200(250).Bytes(), ".amr");
  TempFile aac(filter_test::Adts8000Mono(100, 201).Bytes(), ".aac");
  struct Case {
    const char* what;
    std::filesystem::path path;
    LONGLONG duration;
  };
  // Durations are in units of 100 ns. A 20 ms frame is 200000, so 250 of them make 50000000, or 5
  // s; 1024 samples at 8000 Hz last 0.128 s, which is 1280000. In the DTX files each frame counts
  // for its full 20 ms, silent or not.
  const Case cases[] = {
      {"250 AMR frames of 20 ms", amr.Path(), 250 * 200000LL},
      {"100 ADTS frames of 1024 samples at 8000 Hz", aac.Path(), 100 * 1280000LL},
      {"a real AMR file with DTX, 397 frames", DataFile("amrnb_12200_dtx.amr"), 397 * 200000LL},
      {"a real AMR-WB file with DTX, 175 frames", DataFile("amrwb_23850_dtx.awb"), 175 * 200000LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedFilter filter;
    ASSERT_EQ(filter.Load(c.path), S_OK);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(filter->GetPin(0)->QueryInterface(IID_IMediaSeeking,
                                                reinterpret_cast<void**>(&seeking)),
              S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, c.duration);
    seeking->Release();
  }
}

TEST_F(FilterLoadTest, StreamInformationReportsTheFormatAndBitRateOfALoadedFile) {
  TempFile aac(filter_test::Adts8000Mono(100, 201).Bytes(), ".aac");
  struct Case {
    std::filesystem::path path;
    LONG isAac;
    ULONG bitRate;
  };
  // For AMR the rate is that of the speech mode, so the DTX files report the same 12200 and 23850
  // as those without, although they hold fewer bytes per second. For AAC it is measured from bytes
  // and duration.
  const Case cases[] = {
      {DataFile("amrnb_4750.amr"), 0, 4750},     {DataFile("amrnb_5150.amr"), 0, 5150},
      {DataFile("amrnb_5900.amr"), 0, 5900},     {DataFile("amrnb_6700.amr"), 0, 6700},
      {DataFile("amrnb_7400.amr"), 0, 7400},     {DataFile("amrnb_7950.amr"), 0, 7950},
      {DataFile("amrnb_10200.amr"), 0, 10200},   {DataFile("amrnb_12200.amr"), 0, 12200},
      {DataFile("amrnb_12200_dtx.amr"), 0, 12200},
      {DataFile("amrwb_6600.awb"), 0, 6600},     {DataFile("amrwb_8850.awb"), 0, 8850},
      {DataFile("amrwb_12650.awb"), 0, 12650},   {DataFile("amrwb_14250.awb"), 0, 14250},
      {DataFile("amrwb_15850.awb"), 0, 15850},   {DataFile("amrwb_18250.awb"), 0, 18250},
      {DataFile("amrwb_19850.awb"), 0, 19850},   {DataFile("amrwb_23050.awb"), 0, 23050},
      {DataFile("amrwb_23850.awb"), 0, 23850},   {DataFile("amrwb_23850_dtx.awb"), 0, 23850},
      // Two modes: the first speech frame's.
      {DataFile("amrwb_spliced.awb"), 0, 6600},
      // 100 frames of 201 bytes over 12.8 s: 12562.5 bit/s, truncated.
      {aac.Path(), 1, 12562},
      // 25235 bytes over 131 frames at 44100 Hz (3.041814 s).
      {DataFile("aac_lc_44100_stereo.aac"), 1, 66368},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    OwnedFilter filter;
    ASSERT_EQ(filter.Load(c.path), S_OK);
    // Neither start value matches an expected result, so a field the call fails to write is
    // noticed.
    AudioStreamInfo info = {-5, 5};
    EXPECT_EQ(filter->GetStreamInfo(&info), S_OK);
    EXPECT_EQ(info.isAac, c.isAac);
    EXPECT_EQ(info.bitRate, c.bitRate);
    EXPECT_EQ(filter->GetStreamInfo(nullptr), E_POINTER);
  }
}

// Zeros after the last frame (a download that set the file's size first, a recorder that
// reserved space) are no part of the stream: the duration, the bit rate reported and the
// regions of the block are those of the same file without them.
TEST_F(FilterLoadTest, ZerosPaddedAfterTheLastFrameChangeNeitherTheStreamNorTheBlock) {
  testing_support::AdtsFrameOptions at96000;
  at96000.samplingIndex = 0;
  testing_support::AdtsFileBuilder threeSeconds;
  threeSeconds.Frames(130, 371);
  testing_support::AdtsFileBuilder twoFrames;
  twoFrames.Frames(2, 600, at96000);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* suffix;
    uint64_t zeros;
  };
  const Case cases[] = {
      {"3 s of AAC and 50 MB", threeSeconds.Bytes(), ".aac", 50u << 20},
      {"two 96000 Hz frames and 12 MB", twoFrames.Bytes(), ".aac", 12u << 20},
      {"AMR and 1 MB", filter_test::Amr12200(150).Bytes(), ".amr", 1u << 20},
  };
  // The zero defaults matter when a load gives no pin: the values then come back as they are and
  // the check for a positive duration fails.
  struct Measured {
    LONGLONG duration = 0;
    AudioStreamInfo info = {};
    ALLOCATOR_PROPERTIES regions = {};
  };
  // Each measurement uses a filter of its own and copies the numbers out before that filter goes,
  // so the padded file cannot profit from anything kept for the plain one.
  const auto measure = [](const std::filesystem::path& path) {
    Measured m;
    OwnedFilter filter;
    EXPECT_EQ(filter.Load(path), S_OK);
    // An ASSERT macro returns without a value and so cannot be used in a lambda that returns one.
    // Leaving early keeps the calls below from using a null pin.
    if (filter->GetPin(0) == nullptr) return m;
    // Scanning the zeros for a frame may outlast Load, which then sizes the regions by an
    // estimate; the measures come when the walk is through.
    EXPECT_TRUE(filter->WaitForWalk(INFINITE));
    IMediaSeeking* seeking = nullptr;
    EXPECT_EQ(filter->GetPin(0)->QueryInterface(IID_IMediaSeeking,
                                                reinterpret_cast<void**>(&seeking)),
              S_OK);
    EXPECT_EQ(seeking->GetDuration(&m.duration), S_OK);
    seeking->Release();
    EXPECT_EQ(filter->GetStreamInfo(&m.info), S_OK);
    EXPECT_EQ(filter->SequentialAllocator()->GetProperties(&m.regions), S_OK);
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile plainFile(c.bytes, c.suffix);
    TempFile paddedFile(c.bytes, c.suffix);
    // Growing a file this way fills the new part with zeros without writing them, so 50 MB of
    // padding takes little time or disk space.
    std::filesystem::resize_file(paddedFile.Path(), c.bytes.size() + c.zeros);  // sparse
    const Measured plain = measure(plainFile.Path());
    const Measured padded = measure(paddedFile.Path());
    // Without this, two failed measurements would both be zero and the equalities below would
    // hold.
    EXPECT_GT(plain.duration, 0);
    EXPECT_EQ(padded.duration, plain.duration);
    EXPECT_EQ(padded.info.bitRate, plain.info.bitRate);
    EXPECT_EQ(padded.regions.cBuffers, plain.regions.cBuffers);
    // The number of regions must match, but their size is only bounded: the padding may not make
    // them larger.
    EXPECT_LE(padded.regions.cbBuffer, plain.regions.cbBuffer);
  }
}

TEST_F(FilterLoadTest, StreamInformationIsRefusedUntilAFileIsLoaded) {
  TempFile junk(std::vector<uint8_t>(100, 0x11), ".amr");
  // Three ways to have no stream: no load at all, a file that opened without a stream, and a path
  // that did not open. Each is reached on a fresh filter, and the answers must be the same.
  const std::function<void(OwnedFilter&)> states[] = {
      [](OwnedFilter&) {},
      [&](OwnedFilter& f) { EXPECT_EQ(f.Load(junk.Path()), S_FALSE); },
      [&](OwnedFilter& f) { EXPECT_EQ(f.Load(junk.Path().string() + ".missing"), E_FAIL); },
  };
  for (const auto& reach : states) {
    OwnedFilter filter;
    reach(filter);
    AudioStreamInfo info = {-5, 5};
    EXPECT_EQ(filter->GetStreamInfo(&info), S_FALSE);
    // S_FALSE leaves the structure untouched, so a caller sees its own values and has to go by the
    // result.
    EXPECT_EQ(info.isAac, -5);
    EXPECT_EQ(info.bitRate, 5u);
    // The out pointer is tested before anything else.
    EXPECT_EQ(filter->GetStreamInfo(nullptr), E_POINTER);
  }
}

// Thirty releases in all, five through each of six interfaces. Were they counted, the first would
// already destroy the filter that the calls below go on using.
TEST_F(FilterLoadTest, AfterAFailedOpenReleaseAnswersOneAndTheFilterStaysUsable) {
  TempFile junk(std::vector<uint8_t>(100, 0x11), ".amr");
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(junk.Path()), S_FALSE);

  IUnknown* const publics[] = {filter.BaseFilter(), filter.FileSource(),
                               static_cast<IAMovieSetup*>(filter.Get()),
                               static_cast<IAudioStreamInfo*>(filter.Get()),
                               static_cast<IAMMediaContent*>(filter.Get()),
                               static_cast<IAudioTagInfo*>(filter.Get())};
  for (IUnknown* entry : publics) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(entry->Release(), 1u);
  }
  EXPECT_EQ(filter->GetPinCount(), 0);
  EXPECT_EQ(CurrentName(filter), junk.Path().u16string());
  // The count never moved: the holder's reference is still the only one.
  EXPECT_EQ(filter.Inner()->AddRef(), 2u);
  // The inner unknown still counts properly after a failed open, which is what lets the holder
  // destroy the filter at the end of the test.
  EXPECT_EQ(filter.Inner()->Release(), 1u);
}

// What a BSTR getter answered: its result, and the text when it gave one ("<null>" when it
// left the pointer null). The BSTR is freed.
struct BstrAnswer {
  HRESULT result;
  std::u16string text;
};

// Wraps one getter call so that the tests can compare result and text without handling memory. The
// callable must write the pointer even when it refuses, because the value is read as a string and
// freed afterwards.
template <class Call>
BstrAnswer AskBstr(Call call) {
  BSTR value = reinterpret_cast<BSTR>(&value);  // not null, so that clearing it shows
  const HRESULT hr = call(&value);
  // The length comes from SysStringLen, not from a terminating zero, so a zero character inside
  // the text would show. A null pointer is told apart first, and SysFreeString accepts it.
  BstrAnswer answer{hr, value == nullptr ? u"<null>" : std::u16string(value, SysStringLen(value))};
  SysFreeString(value);
  return answer;
}

using MediaContentGetter = HRESULT (STDMETHODCALLTYPE IAMMediaContent::*)(BSTR*);

// The getters are held as member pointers, so one loop can call each by name of the row with
// (content->*c.getter)(v).
struct ContentCase {
  const char* name;
  MediaContentGetter getter;
  AudioTagField field;  // the field it answers; Count for none
};

// One past the last field, so it equals none of the real ones. It must not be used as an index
// into kTagTexts; the test compares against it before looking up a text.
constexpr auto kNoField = static_cast<AudioTagField>(kAudioTagFieldCount);

// Four of the thirteen getters have a tag field behind them. Album, year, genre and track have no
// getter here and are reached only through GetTag.
const ContentCase kContentGetters[] = {
    {"get_AuthorName", &IAMMediaContent::get_AuthorName, AudioTagField::Artist},
    {"get_Title", &IAMMediaContent::get_Title, AudioTagField::Title},
    {"get_Rating", &IAMMediaContent::get_Rating, kNoField},
    {"get_Description", &IAMMediaContent::get_Description, AudioTagField::Comment},
    {"get_Copyright", &IAMMediaContent::get_Copyright, AudioTagField::Copyright},
    {"get_BaseURL", &IAMMediaContent::get_BaseURL, kNoField},
    {"get_LogoURL", &IAMMediaContent::get_LogoURL, kNoField},
    {"get_LogoIconURL", &IAMMediaContent::get_LogoIconURL, kNoField},
    {"get_WatermarkURL", &IAMMediaContent::get_WatermarkURL, kNoField},
    {"get_MoreInfoURL", &IAMMediaContent::get_MoreInfoURL, kNoField},
    {"get_MoreInfoBannerImage", &IAMMediaContent::get_MoreInfoBannerImage, kNoField},
    {"get_MoreInfoBannerURL", &IAMMediaContent::get_MoreInfoBannerURL, kNoField},
    {"get_MoreInfoText", &IAMMediaContent::get_MoreInfoText, kNoField},
};

// Every field of a tag written in UTF-16, and what the filter should tell of each.
const char16_t* const kTagTexts[kAudioTagFieldCount] = {
    u"Titel \u00e9", u"Artist", u"Album", u"2025", u"Jazz", u"4", u"A comment", u"(c) 2025 Us"};

// The tag stands in front of the frames, so the loader has to step over it, 20000 bytes of picture
// included, before it finds the first frame. With a wrong tag length the load itself would fail.
std::vector<uint8_t> FullyTaggedAac() {
  using testing_support::Id3Encoding;
  testing_support::Id3v2Writer tag(3);
  tag.Text("TIT2", "Titel \xc3\xa9", Id3Encoding::Utf16WithBom)
      .Text("TPE1", "Artist").Text("TALB", "Album").Text("TYER", "2025").Text("TCON", "(8)")
      .Text("TRCK", "4").Comment("A comment").Text("TCOP", "(c) 2025 Us").Picture(20000);
  std::vector<uint8_t> bytes = tag.Bytes();
  const std::vector<uint8_t> frames = filter_test::Adts8000Mono(40, 201).Bytes();
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  return bytes;
}

TEST_F(FilterLoadTest, TheTagsFieldsAnswerThroughIAMMediaContentAndIAudioTagInfo) {
  TempFile aac(FullyTaggedAac(), ".aac");
  OwnedFilter filter;
  ASSERT_EQ(filter.Load(aac.Path()), S_OK);
  IAMMediaContent* content = nullptr;
  ASSERT_EQ(filter.Inner()->QueryInterface(IID_MediaContent, reinterpret_cast<void**>(&content)),
            S_OK);
  for (const ContentCase& c : kContentGetters) {
    SCOPED_TRACE(c.name);
    const BstrAnswer answer = AskBstr([&](BSTR* v) { return (content->*c.getter)(v); });
    if (c.field == kNoField) {
      EXPECT_EQ(answer.result, VFW_E_NOT_FOUND);
      EXPECT_EQ(answer.text, u"<null>");
    } else {
      EXPECT_EQ(answer.result, S_OK);
      EXPECT_EQ(answer.text, kTagTexts[static_cast<size_t>(c.field)]);
    }
    // The null pointer is refused by the getters without a field too, before they get to say that
    // nothing was found.
    EXPECT_EQ((content->*c.getter)(nullptr), E_POINTER);
  }

  IAudioTagInfo* tags = nullptr;
  // The tag interface is queried from the media content one, so the answer also depends on the two
  // belonging to one object. It adds a reference, and both are released at the end.
  ASSERT_EQ(content->QueryInterface(IID_IAudioTagInfo, reinterpret_cast<void**>(&tags)), S_OK);
  // The identifiers serve directly as indexes into kTagTexts, so the texts there must stay in the
  // order of the AUDIO_TAG constants.
  for (LONG id = 0; id < AUDIO_TAG_COUNT; ++id) {
    const BstrAnswer answer = AskBstr([&](BSTR* v) { return tags->GetTag(id, v); });
    EXPECT_EQ(answer.result, S_OK) << id;
    EXPECT_EQ(answer.text, kTagTexts[id]) << id;
  }
  // The two values just outside the range, -1 and the count itself. The second check looks at the
  // pointer, which must be cleared on a refusal.
  EXPECT_EQ(AskBstr([&](BSTR* v) { return tags->GetTag(-1, v); }).result, E_INVALIDARG);
  EXPECT_EQ(AskBstr([&](BSTR* v) { return tags->GetTag(AUDIO_TAG_COUNT, v); }).text, u"<null>");
  EXPECT_EQ(tags->GetTag(AUDIO_TAG_TITLE, nullptr), E_POINTER);

  // IDispatch: nothing to bind late to.
  UINT count = 7;
  EXPECT_EQ(content->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  // Any address that is not null will do here; it is never followed and only shows that the call
  // clears the pointer.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
  EXPECT_EQ(content->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(WSTR("Title"));
  DISPID id = 0;
  EXPECT_EQ(content->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
  DISPPARAMS params{};
  EXPECT_EQ(content->Invoke(1, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr), E_NOTIMPL);
  tags->Release();
  content->Release();
}

TEST_F(FilterLoadTest, AFileWithoutTagsAndAFilterWithoutAFileAnswerNotFoundForEveryField) {
  TempFile plain(filter_test::Adts8000Mono(40, 201).Bytes(), ".aac");
  TempFile junk(std::vector<uint8_t>(100, 0x11), ".aac");
  // The four states are an AMR file, an AAC file without a tag, a file that fails to open as a
  // stream, and the empty path, which stands for no load at all.
  const std::filesystem::path files[] = {DataFile("amrnb_12200.amr"), plain.Path(), junk.Path(), {}};
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.empty() ? "nothing loaded" : path.filename().string());
    OwnedFilter filter;
    // The result is not checked, since it differs by row: S_OK for the first two files and S_FALSE
    // for the junk.
    if (!path.empty()) filter.Load(path);
    // A plain cast adds no reference, so there is nothing to release; the pointer is good as long
    // as the filter of this round.
    IAMMediaContent* content = static_cast<IAMMediaContent*>(filter.Get());
    for (const ContentCase& c : kContentGetters) {
      const BstrAnswer answer = AskBstr([&](BSTR* v) { return (content->*c.getter)(v); });
      EXPECT_EQ(answer.result, VFW_E_NOT_FOUND) << c.name;
      EXPECT_EQ(answer.text, u"<null>") << c.name;
    }
    for (LONG id = 0; id < AUDIO_TAG_COUNT; ++id) {
      EXPECT_EQ(AskBstr([&](BSTR* v) { return filter->GetTag(id, v); }).result, VFW_E_NOT_FOUND);
    }
  }
}

}  // namespace
