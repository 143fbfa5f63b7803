// Tests of the output pin's seeking part, through a fake pin that owns it and counts
// references, and a subclass whose hooks record what they are handed.
#include "streaming/pin_seeking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// REFERENCE_TIME counts units of 100 ns, so one second is 10,000,000 units. The logs print raw
// units: a seek to 5 * kSecond shows up as "start@50000000".
constexpr REFERENCE_TIME kSecond = 10'000'000;
// 600,000,000 units. SetDuration also moves the stop here, so this is the stop a test reads back
// until a seek sets another.
constexpr REFERENCE_TIME kDuration = 60 * kSecond;
// A value no method writes, to show that an out parameter was left alone.
constexpr LONGLONG kUntouched = 0x5EED5EED;

// A seeking part whose start and stop hooks log their calls ("stop start@30000000") and
// answer chosen results; the start hook can also move the current position as the format
// reader's SeekSource does.
class RecordingSeeking : public CPinSeeking {
 public:
  using CPinSeeking::CPinSeeking;

  // Answered by the start hook after it has logged and, if asked to, moved the source. Set it
  // after any preparing seek, or that seek reports the failure instead of the one under test.
  HRESULT startResult = S_OK;
  std::optional<HRESULT> stopResult;  // none: the part's own OnStopChanged answers
  std::optional<HRESULT> rateResult;
  bool startMovesSource = false;
  std::string log;
  // Deliberately usable as a race probe: a plain int that depends on the caller's lock. Making it
  // atomic would hide overlapping hooks from ThreadSanitizer in the concurrency test.
  int startCalls = 0;

  // The logged position is read back from the part rather than passed in, so the log also shows
  // that the new start was already stored when the hook ran.
  HRESULT OnStartChanged() override {
    ++startCalls;
    Note("start@" + std::to_string(StartPosition()));
    // Hands on the requested start without limiting it. For a request of 600000001 on a stream of
    // 600000000 units the start keeps the larger value, and the limit is applied on the far side
    // of this call.
    if (startMovesSource) SetCurrentPosition(StartPosition());
    return startResult;
  }
  HRESULT OnStopChanged() override {
    Note("stop");
    // An optional is needed here because S_OK is itself a result a case may want to force; an
    // empty one falls through to the base class, which the table expects to answer S_OK.
    return stopResult ? *stopResult : CPinSeeking::OnStopChanged();
  }
  HRESULT OnRateChanged() override {
    return rateResult ? *rateResult : CPinSeeking::OnRateChanged();
  }

 private:
  // One space goes between events and none in front, so a log can be compared as an exact string
  // such as "stop start@20000000", which pins the order of the hooks as well as their arguments.
  void Note(const std::string& event) { log += (log.empty() ? "" : " ") + event; }
};

// Stands in for the output pin: its IUnknown is the seeking part's outer unknown, it counts
// references itself, and it routes IID_IMediaSeeking to the part as the pin does.
class FakePin : public IUnknown {
 public:
  // Members are built in the order they are declared, not the order written here: the result and
  // the lock first, then the seeking part that receives their addresses, and the count last. While
  // the part's constructor runs the count does not exist yet, so that constructor must not take a
  // reference on the pin.
  explicit FakePin(LONG initialRefs = 1)
      : seeking(nullptr, this, &constructResult, &seekingLock), refs_(initialRefs) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The non-delegating query is required. The part's ordinary QueryInterface comes back to its
    // owner, so calling that one here would recurse without end.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return seeking.NonDelegatingQueryInterface(riid, ppv);
    if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(this, ppv);
    *ppv = nullptr;
    // The out pointer is cleared before refusing, as COM requires, so a caller cannot go on to use
    // a stale value.
    return E_NOINTERFACE;
  }
  // Pre-increment on the atomic yields the new count, which the identity test compares with what
  // the part's own AddRef returns.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  // Reaching zero deletes nothing: the pins in these tests are local variables, and the count is
  // there to be inspected.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }

  LONG Refs() const { return refs_.load(); }

  // Must stay declared before the seeking part. If it came later, its S_OK initializer would run
  // after the part's constructor and wipe out an error stored there.
  HRESULT constructResult = S_OK;
  // Declared before the part so that it is built first and destroyed last. A CCritSec can be
  // entered again by the thread that owns it, so a check that it was released has to come from a
  // second thread.
  CCritSec seekingLock;
  RecordingSeeking seeking;

 private:
  // Starts at 1 by default, standing for the test's own reference; a test whose references balance
  // therefore ends with Refs() back at 1.
  std::atomic<LONG> refs_;
};

// Follows the pin's count through each call: 1 at the start, 2 after the query, 3 after AddRef, 2
// after Release, 3 for the identity and 2 again, and so on back to 1. Any count kept by the part
// itself would break one of these steps.
TEST(PinSeekingIdentity, ReferencesAndQueriesGoToThePin) {
  FakePin pin;
  EXPECT_EQ(pin.constructResult, S_OK);

  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pin.QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  // Compares addresses after the cast to the interface, since the interface pointer need not equal
  // the address of the whole object.
  ASSERT_EQ(seeking, static_cast<IMediaSeeking*>(&pin.seeking));
  EXPECT_EQ(pin.Refs(), 2);

  EXPECT_EQ(seeking->AddRef(), 3u);
  EXPECT_EQ(pin.Refs(), 3);
  EXPECT_EQ(seeking->Release(), 2u);

  // QueryInterface on the seeking interface answers with the pin's identity.
  IUnknown* identity = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM identity rests on the IUnknown pointer: whichever interface is asked, the answer has to be
  // the same address, here the pin's and not the part's.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&pin));
  EXPECT_EQ(pin.Refs(), 3);
  identity->Release();

  IMediaSeeking* again = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, seeking);
  again->Release();
  seeking->Release();
  EXPECT_EQ(pin.Refs(), 1);
}

TEST(PinSeekingIdentity, NonDelegatingQueryAnswersOnlyTheSeekingInterface) {
  FakePin pin;
  EXPECT_EQ(pin.seeking.NonDelegatingQueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  EXPECT_EQ(pin.Refs(), 1);

  // The part lives inside the pin: it must not hand out an unknown with a count of its own.
  for (const GUID* iid : {&IID_IUnknown, &IID_IPin}) {
    // Starts as a non-null address so that the null found afterwards proves the refusal cleared
    // it.
    void* out = &pin;
    EXPECT_EQ(pin.seeking.NonDelegatingQueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(pin.Refs(), 1);
}

// Every out pointer is tested first; nothing is changed and no hook runs.
TEST(PinSeekingPointers, NullOutPointersAreRefused) {
  FakePin pin;
  CPinSeeking& s = pin.seeking;
  EXPECT_EQ(s.GetCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(s.CheckCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(s.IsFormatSupported(nullptr), E_POINTER);
  EXPECT_EQ(s.QueryPreferredFormat(nullptr), E_POINTER);
  EXPECT_EQ(s.GetTimeFormat(nullptr), E_POINTER);
  EXPECT_EQ(s.IsUsingTimeFormat(nullptr), E_POINTER);
  EXPECT_EQ(s.SetTimeFormat(nullptr), E_POINTER);
  EXPECT_EQ(s.GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(s.GetStopPosition(nullptr), E_POINTER);
  EXPECT_EQ(s.GetCurrentPosition(nullptr), E_POINTER);
  // Both formats are acceptable ones, so the refusal can come from the missing target alone.
  EXPECT_EQ(s.ConvertTimeFormat(nullptr, &TIME_FORMAT_MEDIA_TIME, 1, &TIME_FORMAT_MEDIA_TIME),
            E_POINTER);
  EXPECT_EQ(s.GetRate(nullptr), E_POINTER);
  EXPECT_EQ(s.GetPreroll(nullptr), E_POINTER);
  EXPECT_EQ(pin.seeking.log, "");
}

// One call of SetPositions with the state before it and the results after it. The members from
// expectedStop on have defaults, so a row that leaves the stop and the caller's variables alone
// can end at expectedLog.
struct SetPositionsCase {
  const char* name;
  std::optional<REFERENCE_TIME> seekFirst;  // an absolute seek before the call, not logged
  // False passes a null pointer, and the value next to it is then not handed to the call at all.
  bool currentPointer;
  REFERENCE_TIME current;
  DWORD currentFlags;
  bool stopPointer;
  REFERENCE_TIME stop;
  DWORD stopFlags;
  // Empty lets the base class answer. It is not the same as S_OK, which replaces the base's
  // answer.
  std::optional<HRESULT> stopHookResult;
  HRESULT startHookResult;
  HRESULT expected;
  REFERENCE_TIME expectedStart;
  // An empty string means no hook ran, which is how a row shows that a refused call stopped before
  // acting.
  const char* expectedLog;
  // Empty and 0 differ: empty expects 60 seconds, while 0 expects a stop that was clamped up to
  // the beginning of the stream.
  std::optional<REFERENCE_TIME> expectedStop = std::nullopt;  // none: the duration
  // What the call leaves at pCurrent and pStop; none: the value passed in.
  std::optional<LONGLONG> currentAfter = std::nullopt;
  std::optional<LONGLONG> stopAfter = std::nullopt;
};

constexpr DWORD kAbs = AM_SEEKING_AbsolutePositioning;
// For the start this is an offset from the last requested start, for the stop an offset from the
// previous stop: with a stop at 60 s, -1 s gives 59 s.
constexpr DWORD kRel = AM_SEEKING_RelativePositioning;
// Accepted for the stop alone, where it counts from the start in force after the same call. A new
// start of 20 s with an increment of 5 s gives a stop of 25 s.
constexpr DWORD kInc = AM_SEEKING_IncrementalPositioning;
// Used to check that a relative seek saturates: a start at the maximum less 1, moved by 10, must
// end at the maximum and not wrap round to a negative time.
constexpr REFERENCE_TIME kMaxTime = std::numeric_limits<REFERENCE_TIME>::max();

// The rows fix three orders of precedence. Both halves are checked before anything is stored, so a
// bad stop also cancels a good start; when both are bad the stop's error is returned. The stop
// hook runs before the start hook, yet the start hook's result is the one returned, even S_FALSE
// over E_UNEXPECTED. The start is stored unclamped (50 s plus 20 s gives 70 s in a 60 s stream),
// while the stop is clamped to 0 and the duration.
const SetPositionsCase kSetPositionsCases[] = {
    {"NoPositioningWithNullPointers", 7 * kSecond, false, 0, 0, false, 0, 0, {}, S_OK, S_OK,
     7 * kSecond, ""},
    {"AbsoluteStart", {}, true, 5 * kSecond, kAbs, false, 0, 0, {}, S_OK, S_OK, 5 * kSecond,
     "start@50000000"},
    {"RelativeCountsFromLastRequestedStart", 5 * kSecond, true, -2 * kSecond, kRel, false, 0, 0,
     {}, S_OK, S_OK, 3 * kSecond, "start@30000000"},
    {"RelativeBelowZeroIsHandedOnUnclamped", 1 * kSecond, true, -3 * kSecond, kRel, false, 0, 0,
     {}, S_OK, S_OK, -2 * kSecond, "start@-20000000"},
    {"RelativePastTheEndIsHandedOnUnclamped", 50 * kSecond, true, 20 * kSecond, kRel, false, 0, 0,
     {}, S_OK, S_OK, 70 * kSecond, "start@700000000"},
    {"RelativeStopsAtTheEndOfTheRange", kMaxTime - 1, true, 10, kRel, false, 0, 0, {}, S_OK,
     S_OK, kMaxTime, "start@9223372036854775807"},
    {"IncrementalStartRefused", 7 * kSecond, true, kSecond, kInc, false, 0, 0, {}, S_OK,
     E_INVALIDARG, 7 * kSecond, ""},
    {"ModifierBitsAloneRefusedForStart", 7 * kSecond, true, kSecond,
     AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime, false, 0, 0, {}, S_OK, E_INVALIDARG,
     7 * kSecond, ""},
    {"OtherModifierBitsBesideTheStartChangeNothing", {}, true, 4 * kSecond,
     kAbs | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_Segment | AM_SEEKING_NoFlush, false, 0, 0, {},
     S_OK, S_OK, 4 * kSecond, "start@40000000"},
    {"ReturnTimeBesideTheStartWritesTheStartInForce", 5 * kSecond, true, -2 * kSecond,
     kRel | AM_SEEKING_ReturnTime | AM_SEEKING_NoFlush, false, 0, 0, {}, S_OK, S_OK, 3 * kSecond,
     "start@30000000", {}, 3 * kSecond},
    {"StartFlagsWithNullPointer", 7 * kSecond, false, 0, kAbs, false, 0, 0, {}, S_OK, E_POINTER,
     7 * kSecond, ""},
    {"AbsoluteStopRunsOnlyTheStopHook", 7 * kSecond, false, 0, 0, true, 2 * kSecond, kAbs, {},
     S_OK, S_OK, 7 * kSecond, "stop", 2 * kSecond},
    {"RelativeStopCountsFromTheStopBefore", 7 * kSecond, false, 0, 0, true, -kSecond, kRel, {},
     S_OK, S_OK, 7 * kSecond, "stop", kDuration - kSecond},
    {"IncrementalStopCountsFromTheStart", 7 * kSecond, false, 0, 0, true, kSecond, kInc, {}, S_OK,
     S_OK, 7 * kSecond, "stop", 8 * kSecond},
    {"IncrementalStopCountsFromTheNewStart", 7 * kSecond, true, 20 * kSecond, kAbs, true,
     5 * kSecond, kInc, {}, S_OK, S_OK, 20 * kSecond, "stop start@200000000", 25 * kSecond},
    {"StopPastTheDurationIsTheDuration", {}, false, 0, 0, true, kDuration + 1, kAbs, {}, S_OK,
     S_OK, 0, "stop", kDuration},
    {"StopBelowZeroIsZero", {}, false, 0, 0, true, -kSecond, kAbs, {}, S_OK, S_OK, 0, "stop", 0},
    {"StopBeforeTheStartIsKept", {}, true, 30 * kSecond, kAbs, true, 10 * kSecond, kAbs, {},
     S_OK, S_OK, 30 * kSecond, "stop start@300000000", 10 * kSecond},
    {"OtherModifierBitsBesideTheStopChangeNothing", 7 * kSecond, true, kSecond, kAbs, true,
     2 * kSecond, kAbs | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_Segment | AM_SEEKING_NoFlush, {},
     S_OK, S_OK, kSecond, "stop start@10000000", 2 * kSecond},
    {"ReturnTimeBesideTheStopWritesTheStopInForce", 7 * kSecond, false, 0, 0, true, -2 * kSecond,
     kRel | AM_SEEKING_ReturnTime, {}, S_OK, S_OK, 7 * kSecond, "stop", kDuration - 2 * kSecond,
     {}, kDuration - 2 * kSecond},
    {"ReturnTimeWritesTheStopAsClampedToTheDuration", {}, false, 0, 0, true, kDuration + kSecond,
     kAbs | AM_SEEKING_ReturnTime | AM_SEEKING_SeekToKeyFrame, {}, S_OK, S_OK, 0, "stop",
     kDuration, {}, kDuration},
    {"ReturnTimeOnTheStopLeavesTheStartAlone", 5 * kSecond, true, kSecond, kRel, true, kSecond,
     kInc | AM_SEEKING_ReturnTime, {}, S_OK, S_OK, 6 * kSecond, "stop start@60000000",
     7 * kSecond, {}, 7 * kSecond},
    {"ReturnTimeOnTheStartLeavesTheStopAlone", 2 * kSecond, true, kSecond,
     kRel | AM_SEEKING_ReturnTime, true, -kSecond, kRel, {}, S_OK, S_OK, 3 * kSecond,
     "stop start@30000000", kDuration - kSecond, 3 * kSecond},
    {"ModifierBitsAloneRefusedForStop", 7 * kSecond, true, kSecond, kAbs, true, 2 * kSecond,
     AM_SEEKING_ReturnTime | AM_SEEKING_NoFlush, {}, S_OK, E_INVALIDARG, 7 * kSecond, ""},
    {"StopFlagsWithNullPointer", 7 * kSecond, true, kSecond, kAbs, false, 0, kAbs, {}, S_OK,
     E_POINTER, 7 * kSecond, ""},
    {"BadInBothGivesTheStopsPointerError", 7 * kSecond, true, kSecond, kInc, false, 0, kAbs, {},
     S_OK, E_POINTER, 7 * kSecond, ""},
    {"BadInBothGivesTheStopsFlagError", 7 * kSecond, false, 0, kAbs, true, 0,
     AM_SEEKING_NoFlush, {}, S_OK, E_INVALIDARG, 7 * kSecond, ""},
    {"StartHookFailureReturnedWithoutRollback", 7 * kSecond, true, 9 * kSecond, kAbs, false, 0,
     0, {}, VFW_E_NOT_COMMITTED, VFW_E_NOT_COMMITTED, 9 * kSecond, "start@90000000"},
    {"StopHookResultReturnedWhenAlone", 7 * kSecond, false, 0, 0, true, kSecond, kAbs, E_FAIL,
     S_OK, E_FAIL, 7 * kSecond, "stop", kSecond},
    {"StartHookResultWinsOverStopFailure", {}, true, 2 * kSecond, kAbs, true, kSecond, kAbs,
     E_UNEXPECTED, S_FALSE, S_FALSE, 2 * kSecond, "stop start@20000000", kSecond},
    {"StartHookFailureWinsOverStopSuccess", {}, true, 2 * kSecond, kAbs, true, kSecond, kAbs,
     S_OK, E_FAIL, E_FAIL, 2 * kSecond, "stop start@20000000", kSecond},
};

// Adds nothing to the gtest base; a separate type per table keeps each set of rows attached to its
// own test.
class SetPositionsTable : public testing::TestWithParam<SetPositionsCase> {};

TEST_P(SetPositionsTable, Case) {
  const SetPositionsCase& c = GetParam();
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  // Has to come before the seeks: it sets the stop to 60 s, from which relative stops count and to
  // which large ones are clamped.
  s.SetDuration(kDuration);
  if (c.seekFirst) {
    // A local copy, because SetPositions takes a pointer to a writable value and the row is const.
    LONGLONG first = *c.seekFirst;
    ASSERT_EQ(s.SetPositions(&first, kAbs, nullptr, 0), S_OK);
    // Drops the preparing seek's "start@..." entry so that the log holds just the call under test.
    s.log.clear();
  }
  // Installed after the preparing seek, which must succeed whatever results the row asks the hooks
  // to give.
  s.stopResult = c.stopHookResult;
  s.startResult = c.startHookResult;

  // Copies again, so that what the call writes back can be compared with the row's original values
  // below.
  LONGLONG current = c.current;
  LONGLONG stop = c.stop;
  EXPECT_EQ(s.SetPositions(c.currentPointer ? &current : nullptr, c.currentFlags,
                           c.stopPointer ? &stop : nullptr, c.stopFlags),
            c.expected);
  // Checked for failing rows too: a refused call keeps the earlier start, but a start hook that
  // fails leaves the new one in place, as with 9 s after a seek to 7 s.
  EXPECT_EQ(s.StartPosition(), c.expectedStart);
  EXPECT_EQ(s.log, c.expectedLog);

  // A position is written back only when its own flags ask for the time.
  EXPECT_EQ(current, c.currentAfter.value_or(c.current));
  EXPECT_EQ(stop, c.stopAfter.value_or(c.stop));
  // The stop is kept and reported by both getters; the source position is the reader's.
  const REFERENCE_TIME expectedStop = c.expectedStop.value_or(kDuration);
  LONGLONG reportedStop = 0;
  EXPECT_EQ(s.GetStopPosition(&reportedStop), S_OK);
  EXPECT_EQ(reportedStop, expectedStop);
  EXPECT_EQ(s.StopPosition(), expectedStop);
  LONGLONG positionsStop = 0;
  EXPECT_EQ(s.GetPositions(nullptr, &positionsStop), S_OK);
  EXPECT_EQ(positionsStop, expectedStop);
  // The hook does not move the source in this suite, so 0 shows that SetPositions by itself leaves
  // the source position alone.
  EXPECT_EQ(s.CurrentPosition(), 0);
  // The lock was released on every path: another thread can take it.
  std::thread([&] { CAutoLock hold(&pin.seekingLock); }).join();
}

// The row name becomes part of the test name. gtest accepts letters and digits there and needs the
// names to be unique, so new rows should keep to the same style.
INSTANTIATE_TEST_SUITE_P(PinSeeking, SetPositionsTable, testing::ValuesIn(kSetPositionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused conversion must not write its target, so failing rows expect kUntouched. A null format
// pointer is a legal input here, unlike a null target.
struct ConvertCase {
  const char* name;
  bool targetPointer;
  const GUID* targetFormat;
  LONGLONG source;
  const GUID* sourceFormat;
  HRESULT expected;
  LONGLONG expectedTarget;
};

// Positions exist in media time only: a null format is the current one (media time), and
// no conversion to or from another format answers S_OK.
const ConvertCase kConvertCases[] = {
    {"NullTarget", false, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_MEDIA_TIME, E_POINTER,
     kUntouched},
    {"NullTargetBeforeBadFormats", false, &TIME_FORMAT_BYTE, 5, &TIME_FORMAT_NONE, E_POINTER,
     kUntouched},
    {"MediaTimeToMediaTimeCopies", true, &TIME_FORMAT_MEDIA_TIME, -12345,
     &TIME_FORMAT_MEDIA_TIME, S_OK, -12345},
    {"NullTargetFormatIsMediaTime", true, nullptr, 5, &TIME_FORMAT_MEDIA_TIME, S_OK, 5},
    {"NullSourceFormatIsMediaTime", true, &TIME_FORMAT_MEDIA_TIME, 6, nullptr, S_OK, 6},
    {"BothFormatsNull", true, nullptr, 7, nullptr, S_OK, 7},
    {"NullSourceToBytes", true, &TIME_FORMAT_BYTE, 5, nullptr, E_INVALIDARG, kUntouched},
    {"NoneTargetFormat", true, &TIME_FORMAT_NONE, 5, &TIME_FORMAT_MEDIA_TIME, E_INVALIDARG,
     kUntouched},
    {"NoneSourceFormat", true, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_NONE, E_INVALIDARG,
     kUntouched},
    {"MediaTimeToBytes", true, &TIME_FORMAT_BYTE, 5 * kSecond, &TIME_FORMAT_MEDIA_TIME,
     E_INVALIDARG, kUntouched},
    {"BytesToMediaTime", true, &TIME_FORMAT_MEDIA_TIME, 4096, &TIME_FORMAT_BYTE, E_INVALIDARG,
     kUntouched},
    {"MediaTimeToFrames", true, &TIME_FORMAT_FRAME, kSecond, &TIME_FORMAT_MEDIA_TIME,
     E_INVALIDARG, kUntouched},
    {"BytesToBytes", true, &TIME_FORMAT_BYTE, 777, &TIME_FORMAT_BYTE, E_INVALIDARG, kUntouched},
    {"FramesToFrames", true, &TIME_FORMAT_FRAME, 31, &TIME_FORMAT_FRAME, E_INVALIDARG,
     kUntouched},
    {"SampleToSample", true, &TIME_FORMAT_SAMPLE, 5, &TIME_FORMAT_SAMPLE, E_INVALIDARG,
     kUntouched},
    {"FieldToMediaTime", true, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_FIELD, E_INVALIDARG,
     kUntouched},
};

class ConvertTimeFormatTable : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTimeFormatTable, Case) {
  const ConvertCase& c = GetParam();
  FakePin pin;
  // Starts at the marker value, which makes a write on a refused conversion visible.
  LONGLONG target = kUntouched;
  // The pin is fresh, with a duration of 0, so the row that copies -12345 also shows that a
  // conversion does not limit values to the stream.
  EXPECT_EQ(pin.seeking.ConvertTimeFormat(c.targetPointer ? &target : nullptr, c.targetFormat,
                                          c.source, c.sourceFormat),
            c.expected);
  EXPECT_EQ(target, c.expectedTarget);
}

INSTANTIATE_TEST_SUITE_P(PinSeeking, ConvertTimeFormatTable, testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PinSeekingTimeFormat, OnlyMediaTimeCanBeChosen) {
  // Matches none of the time formats in the table. It also fills the out parameters below, so
  // reading media time from them proves they were written.
  const GUID other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char* name;
    const GUID* format;
    HRESULT supported;
    HRESULT set;
    // Trailing underscore because "using" is a keyword.
    HRESULT using_;
  };
  const Case cases[] = {
      {"media time", &TIME_FORMAT_MEDIA_TIME, S_OK, S_OK, S_OK},
      {"byte", &TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG, S_FALSE},
      {"frame", &TIME_FORMAT_FRAME, S_FALSE, E_INVALIDARG, S_FALSE},
      {"sample", &TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG, S_FALSE},
      {"field", &TIME_FORMAT_FIELD, S_FALSE, E_INVALIDARG, S_FALSE},
      {"none", &TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG, S_FALSE},
      {"unrelated", &other, S_FALSE, E_INVALIDARG, S_FALSE},
  };
  FakePin pin;
  CPinSeeking& s = pin.seeking;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.IsFormatSupported(c.format), c.supported);
    // One pin serves all rows and this call comes before the query below. A refused format that
    // was stored anyway would make that query answer S_OK.
    EXPECT_EQ(s.SetTimeFormat(c.format), c.set);
    EXPECT_EQ(s.IsUsingTimeFormat(c.format), c.using_);
    // Nothing is stored by SetTimeFormat: the format stays media time.
    GUID format = other;
    EXPECT_EQ(s.GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
  }
  GUID preferred = other;
  EXPECT_EQ(s.QueryPreferredFormat(&preferred), S_OK);
  EXPECT_TRUE(IsEqualGUID(preferred, TIME_FORMAT_MEDIA_TIME));
}

TEST(PinSeekingCapabilities, FixedSetAndSubsetCheck) {
  FakePin pin;
  DWORD caps = 0;
  EXPECT_EQ(pin.seeking.GetCapabilities(&caps), S_OK);
  // 0x3F is the six lowest bits; the table below shows that playing backwards, segments and the
  // source flag lie outside them.
  EXPECT_EQ(caps, 0x3Fu);

  // S_OK means that what was asked is a subset of the fixed set. Asking for 0 therefore passes,
  // while a single absent bit gives S_FALSE even beside a present one. No difference is made
  // between some bits missing and all of them.
  struct Case {
    DWORD asked;
    HRESULT expected;
  };
  const Case cases[] = {
      {0x3F, S_OK},
      {0, S_OK},
      {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK},
      {AM_SEEKING_CanPlayBackwards, S_FALSE},
      {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanDoSegments, S_FALSE},
      {AM_SEEKING_Source, S_FALSE},
      {0xFFFFFFFF, S_FALSE},
  };
  for (const Case& c : cases) {
    DWORD value = c.asked;
    EXPECT_EQ(pin.seeking.CheckCapabilities(&value), c.expected) << std::hex << c.asked;
    EXPECT_EQ(value, c.asked) << "the caller's value is not written back";
  }
}

TEST(PinSeekingRate, PositiveRatesStoredAndHookResultReturned) {
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  double rate = 0;
  EXPECT_EQ(s.GetRate(&rate), S_OK);
  // Normal speed is in force before any SetRate.
  EXPECT_EQ(rate, 1.0);

  // Exact comparison of doubles is sound here because the value is stored and returned without
  // arithmetic. The small 1e-3 shows that slow rates above zero are not rounded or refused.
  for (double value : {0.5, 2.5, 1e-3}) {
    EXPECT_EQ(s.SetRate(value), S_OK);
    EXPECT_EQ(s.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, value);
    EXPECT_EQ(s.Rate(), value);
  }

  // The rate in force is now 1e-3, so finding 0.5 after the failed call shows both that it was
  // stored and that it was not rolled back.
  s.rateResult = E_UNEXPECTED;
  EXPECT_EQ(s.SetRate(0.5), E_UNEXPECTED);
  EXPECT_EQ(s.Rate(), 0.5) << "the rate is stored before the hook runs";
}

// The stream cannot stand still or play backwards: such rates change nothing.
TEST(PinSeekingRate, RatesOfZeroOrBelowAreRefused) {
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  // A rate other than the default, so that a refused call which reset the rate to 1.0 would be
  // noticed.
  ASSERT_EQ(s.SetRate(1.5), S_OK);
  // A hook that ran would answer this instead of E_INVALIDARG.
  s.rateResult = E_UNEXPECTED;
  // NaN is the subtle one: comparisons with it are false, so a check written as "rate <= 0" would
  // let it through, while one that demands "rate > 0" refuses it. Negative zero compares equal to
  // zero and is refused with it.
  for (double value : {0.0, -0.0, -1.0, -2.5, std::numeric_limits<double>::quiet_NaN(),
                       -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(s.SetRate(value), E_INVALIDARG);
    double rate = 0;
    EXPECT_EQ(s.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.5);
  }
  DWORD backwards = AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(s.CheckCapabilities(&backwards), S_FALSE);
}

TEST(PinSeekingPositions, DurationPrerollAndAvailableRange) {
  FakePin pin;
  CPinSeeking& s = pin.seeking;
  LONGLONG value = kUntouched;

  // Before a load everything is 0.
  EXPECT_EQ(s.GetDuration(&value), S_OK);
  EXPECT_EQ(value, 0);
  value = kUntouched;
  EXPECT_EQ(s.GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 0);

  // One call moves three things read below: the duration, the stop and the end of the available
  // range, all from 0 to 60 s.
  s.SetDuration(kDuration);
  EXPECT_EQ(s.Duration(), kDuration);
  EXPECT_EQ(s.GetDuration(&value), S_OK);
  EXPECT_EQ(value, kDuration);
  value = kUntouched;
  EXPECT_EQ(s.GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, kDuration);
  value = kUntouched;
  EXPECT_EQ(s.GetPreroll(&value), S_OK);
  EXPECT_EQ(value, 0);

  LONGLONG earliest = kUntouched;
  LONGLONG latest = kUntouched;
  EXPECT_EQ(s.GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, kDuration);
  // Either pointer may be missing.
  earliest = kUntouched;
  latest = kUntouched;
  EXPECT_EQ(s.GetAvailable(nullptr, nullptr), S_OK);
  EXPECT_EQ(s.GetAvailable(&earliest, nullptr), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(s.GetAvailable(nullptr, &latest), S_OK);
  EXPECT_EQ(latest, kDuration);
}

// GetDuration goes through the object's own conversion, so a subclass that keeps another
// time format reports the duration in media time.
TEST(PinSeekingPositions, DurationPassesThroughTheVirtualConversion) {
  class OverriddenConversion : public CPinSeeking {
   public:
    using CPinSeeking::CPinSeeking;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
      EXPECT_TRUE(IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME));
      EXPECT_TRUE(IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME));
      *pTarget = Source + 1;
      // GetDuration must still answer S_OK, as the test expects: it uses the converted value and
      // does not pass on the conversion's result. The added 1 proves that this override was the
      // one called.
      return E_FAIL;
    }
  };
  CCritSec lock;
  // Built without an owner, which is enough because the test takes no references. The lock is
  // declared first so that it outlives the object holding its address.
  OverriddenConversion s(nullptr, nullptr, nullptr, &lock);
  s.SetDuration(kDuration);
  LONGLONG value = 0;
  EXPECT_EQ(s.GetDuration(&value), S_OK);
  EXPECT_EQ(value, kDuration + 1);
}

TEST(PinSeekingPositions, RequestedStartOutlivesTheSourcePosition) {
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  s.SetDuration(kDuration);
  // Lets the hook play the reader's role, so that one seek sets both the requested start and the
  // source position; the test then pulls the two apart.
  s.startMovesSource = true;

  LONGLONG start = 5 * kSecond;
  ASSERT_EQ(s.SetPositions(&start, kAbs, nullptr, 0), S_OK);
  LONGLONG current = kUntouched;
  LONGLONG stop = kUntouched;
  // GetCurrentPosition reports the source position, whereas the first value of GetPositions is the
  // requested start. They agree here and differ after the reset to 0.
  EXPECT_EQ(s.GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 5 * kSecond);
  EXPECT_EQ(s.GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 5 * kSecond);
  EXPECT_EQ(stop, kDuration);

  // The pin goes inactive: the source position is back at 0, the requested start stays.
  s.SetCurrentPosition(0);
  EXPECT_EQ(s.GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);
  current = kUntouched;
  EXPECT_EQ(s.GetPositions(&current, nullptr), S_OK);
  EXPECT_EQ(current, 5 * kSecond);
  stop = kUntouched;
  EXPECT_EQ(s.GetPositions(nullptr, &stop), S_OK);
  EXPECT_EQ(stop, kDuration);
  EXPECT_EQ(s.GetPositions(nullptr, nullptr), S_OK);
}

// However far outside the stream a seek asks to go, the current position stays within it.
TEST(PinSeekingPositions, CurrentPositionStaysWithinTheStream) {
  // The rows share one pin and depend on their order, since relative rows count from the start
  // left before them. After the absolute seek to 1 s, moving by -90 s leaves a start of -89 s and
  // a current position of 0. The row with kMaxTime saturates the start, and the current position
  // is held at 60 s.
  struct Case {
    DWORD flags;
    REFERENCE_TIME value;
    REFERENCE_TIME expected;
  };
  const Case cases[] = {
      {kAbs, 5 * kSecond, 5 * kSecond},
      {kAbs, kDuration, kDuration},
      {kAbs, kDuration + 1, kDuration},
      {kRel, kMaxTime, kDuration},
      {kAbs, kSecond, kSecond},
      {kRel, -90 * kSecond, 0},
      {kAbs, -1, 0},
      {kAbs, std::numeric_limits<REFERENCE_TIME>::min(), 0},
  };
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  s.SetDuration(kDuration);
  s.startMovesSource = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LONGLONG value = c.value;
    ASSERT_EQ(s.SetPositions(&value, c.flags, nullptr, 0), S_OK);
    LONGLONG current = kUntouched;
    EXPECT_EQ(s.GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, c.expected);
  }
}

// Seekers step forward from several threads (with some refused calls between) while
// readers poll every position and the rate, locked and unlocked as the pin and the worker
// do. The hook, which moves the source position, runs under the seeking lock: ThreadSanitizer
// reports its unguarded counter if SetPositions ever lets two hooks overlap.
TEST(PinSeekingConcurrency, SeeksAndReadsFromManyThreads) {
  FakePin pin;
  RecordingSeeking& s = pin.seeking;
  s.SetDuration(kDuration);
  s.startMovesSource = true;

  constexpr int kSeekers = 4;
  constexpr int kSeeksEach = 2000;
  // 4 seekers with 2000 steps of 1000 units reach 8,000,000, or 0.8 s. That is far below the
  // duration, so clamping cannot hide a lost step.
  constexpr REFERENCE_TIME kStep = 1000;
  const double rates[] = {1.0, 0.5, 2.0, 1.5};

  std::atomic<bool> seeking{true};
  // Gathers mismatches from all threads and is checked once after they have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;

  for (int i = 0; i < kSeekers; ++i) {
    // The index is captured by value because the loop goes on changing it, and leaves scope, while
    // the thread runs.
    threads.emplace_back([&, i] {
      for (int n = 0; n < kSeeksEach; ++n) {
        LONGLONG step = kStep;
        // Reading the old start, adding and storing must happen as one step under the lock. If two
        // seekers read the same start, one step would be lost and the total at the end would fall
        // short.
        if (s.SetPositions(&step, kRel, nullptr, 0) != S_OK) ++failures;
        if (n % 16 == 0) {
          LONGLONG stop = kSecond;
          // The stop is valid and the start is not, so the whole call must be refused. If the stop
          // were stored regardless, readers would see 1 s instead of the duration.
          if (s.SetPositions(&step, kInc, &stop, kAbs) != E_INVALIDARG) ++failures;
          // Here n is a multiple of 16, so the index comes down to i: each seeker keeps setting
          // its own rate, and the four threads compete with different ones.
          if (s.SetRate(rates[(i + n) % 4]) != S_OK) ++failures;
        }
      }
    });
  }

  constexpr int kReaders = 3;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      // Kept per reader, because forward movement can be judged only within one thread's own
      // sequence of reads.
      LONGLONG lastCurrent = 0;
      LONGLONG lastStart = 0;
      while (seeking.load()) {
        LONGLONG current = -1;
        LONGLONG start = -1;
        LONGLONG stop = -1;
        LONGLONG latest = -1;
        double rate = 0;
        if (s.GetCurrentPosition(&current) != S_OK || s.GetPositions(&start, &stop) != S_OK ||
            s.GetAvailable(nullptr, &latest) != S_OK || s.GetRate(&rate) != S_OK) {
          ++failures;
        }
        // Positions only move forward, in whole steps; the rate is one that was set.
        if (current < lastCurrent || current % kStep != 0 || start < lastStart ||
            start % kStep != 0 || stop != kDuration || latest != kDuration) {
          ++failures;
        }
        if (rate != 1.0 && rate != 0.5 && rate != 2.0 && rate != 1.5) ++failures;
        const double unlockedRate = s.Rate();
        if (unlockedRate != 1.0 && unlockedRate != 0.5 && unlockedRate != 2.0 &&
            unlockedRate != 1.5) {
          ++failures;
        }
        // Read without the lock and later than the locked value above, so it may be ahead of it
        // but must not be behind.
        if (s.CurrentPosition() < current || s.Duration() != kDuration) ++failures;
        lastCurrent = current;
        lastStart = start;
      }
    });
  }

  // The order matters: the seekers fill the first 4 slots and end by themselves, but the readers
  // loop until the flag drops. Joining a reader before clearing it would wait forever.
  for (int i = 0; i < kSeekers; ++i) threads[i].join();
  seeking = false;
  for (size_t i = kSeekers; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(failures.load(), 0);
  const REFERENCE_TIME total = kSeekers * kSeeksEach * kStep;
  EXPECT_EQ(s.StartPosition(), total);
  EXPECT_EQ(s.CurrentPosition(), total);
  // 8000 calls: the refused ones must not reach the hook. Reading the plain counter is fine here
  // because the threads have been joined.
  EXPECT_EQ(s.startCalls, kSeekers * kSeeksEach);
  EXPECT_EQ(pin.Refs(), 1);
}

}  // namespace

namespace {

// A seeking part whose start hook, like the worker's seek, waits for another thread that
// reads the positions: a renderer does so from inside the delivery that a flush waits for.
class WaitingSeeking : public CPinSeeking {
 public:
  using CPinSeeking::CPinSeeking;
  // Set last by the reader thread, so true means that all five getters returned.
  std::atomic<bool> readerAnswered{false};
  // This and the values below are plain fields: the reader writes them, and the join inside the
  // hook makes them visible to the test afterwards.
  LONGLONG stop = 0;
  LONGLONG duration = 0;
  LONGLONG current = 0;
  LONGLONG latest = 0;
  double readRate = 0;

  HRESULT OnStartChanged() override {
    // A separate thread is essential. The seeking thread could enter a lock it already holds
    // again, so calling the getters directly from the hook would not show a getter that waits.
    std::thread reader([this] {
      GetStopPosition(&stop);
      GetDuration(&duration);
      GetCurrentPosition(&current);
      GetAvailable(nullptr, &latest);
      GetRate(&readRate);
      readerAnswered = true;
    });
    // A getter that waited for the seek to finish would never let this join return; the
    // watchdog below turns that into a failure instead of a hang.
    reader.join();
    return S_OK;
  }
};

}  // namespace

TEST(PinSeekingLocks, GettersAnswerWhileASeekWaitsForTheirCaller) {
  CCritSec lock;
  WaitingSeeking seeking(nullptr, nullptr, nullptr, &lock);
  seeking.SetDuration(kDuration);
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    // Gives up after 600 waits of 100 ms, about a minute. Sleeping in short slices lets a passing
    // run end soon after the flag is set.
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) {
      ADD_FAILURE() << "a getter waited for the seek that was waiting for it";
      // The main thread would still be stuck in the hook's join, so the test cannot return
      // normally. quick_exit ends the process without running destructors, which might wait on the
      // same threads.
      std::quick_exit(1);
    }
  });
  LONGLONG start = 5 * kSecond;
  EXPECT_EQ(seeking.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning),
            S_OK);
  // Must be set before the join below, or the watchdog would run out its minute and end the
  // process although the seek had succeeded.
  finished = true;
  watchdog.join();
  EXPECT_TRUE(seeking.readerAnswered);
  EXPECT_EQ(seeking.stop, kDuration);
  EXPECT_EQ(seeking.duration, kDuration);
  EXPECT_EQ(seeking.latest, kDuration);
  // The field starts at 0, so 1.0 shows that the reader really fetched the default rate during the
  // seek.
  EXPECT_EQ(seeking.readRate, 1.0);
}
