// The AMR/AAC source filter: the file, its format, and IAudioStreamInfo.
#include "filter/audio_source_filter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "filter/filter_ids.h"
#include "filter/filter_setup.h"
#include "filter/region_size.h"
#include "formats/file_access.h"
#include "formats/stream_reader.h"
#include "platform/dshow/media_type.h"
#include "streaming/pin_seeking.h"
#include "streaming/reader_output_pin.h"
#include "streaming/sequential_allocator.h"

namespace {

// Hands frames on while they start before `limit` (the segment's stop, counted like the
// frames' own times from the segment's start); from the first that does not, none goes on.
class StopLimitedSink final : public IFrameSink {
 public:
  StopLimitedSink(IFrameSink* sink, REFERENCE_TIME limit) : sink(sink), limit(limit) {}

  HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                       BOOL timed, BOOL preroll) override {
    if (reached || start >= limit) {
      reached = true;
      return S_FALSE;
    }
    return sink->DeliverFrame(address, length, start, stop, timed, preroll);
  }
  void MarkDiscontinuity() override { sink->MarkDiscontinuity(); }
  HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType) override {
    return sink->AddMediaType(mediaType);
  }
  bool Reached() const { return reached; }

 private:
  IFrameSink* const sink;
  const REFERENCE_TIME limit;
  bool reached = false;
};

}  // namespace

CAudioSourceFilter::CAudioSourceFilter(LPUNKNOWN outer, HRESULT* result)
    : CFileSourceBase("Norvane AMR Reader", outer, CLSID_NorvaneAudioSource, result) {}

CAudioSourceFilter::~CAudioSourceFilter() {
  // No frame may be read from a closed file or delivered to a pin being torn down, and no
  // walk may go on into a state that is going away.
  EndStreaming();
  walker.Join();
  CloseSource();
}

STDMETHODIMP CAudioSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IAudioStreamInfo)) {
    return GetInterface(static_cast<IAudioStreamInfo*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_MediaContent)) {
    return GetInterface(static_cast<IAMMediaContent*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAudioTagInfo)) {
    return GetInterface(static_cast<IAudioTagInfo*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMOpenProgress)) {
    return GetInterface(static_cast<IAMOpenProgress*>(this), ppv);
  }
  return CFileSourceBase::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CAudioSourceFilter::Release() {
  if (openFailed) return 1;
  return GetOwner()->Release();
}

STDMETHODIMP CAudioSourceFilter::GetStreamInfo(AudioStreamInfo* info) {
  if (info == nullptr) return E_POINTER;
  if (GetPin(0) == nullptr) return S_FALSE;
  info->isAac = state.isAmr ? 0 : 1;
  // The interface has 32 bits for it; a higher rate reads as the highest it can carry.
  info->bitRate = static_cast<ULONG>(std::min<uint64_t>(
      publishedBitRate.load(std::memory_order_relaxed), std::numeric_limits<ULONG>::max()));
  return S_OK;
}

STDMETHODIMP CAudioSourceFilter::QueryProgress(LONGLONG* pllTotal, LONGLONG* pllCurrent) {
  if (pllTotal == nullptr || pllCurrent == nullptr) return E_POINTER;
  if (GetPin(0) == nullptr) return E_UNEXPECTED;
  const WalkTotals totals = walker.Totals();
  *pllTotal = LONGLONG{totals.end} - totals.begin;
  // An ended walk has gone through the stream, whatever stopped it. It counts as ended once
  // what it measured is published, so that a caller who then asks for the duration has it.
  *pllCurrent = walker.Ended() ? *pllTotal : LONGLONG{totals.reached} - totals.begin;
  return S_OK;
}

STDMETHODIMP CAudioSourceFilter::AbortOperation() {
  CAutoLock lock(&filterLock);
  walkAborted = true;
  walker.Stop();
  return S_OK;
}

bool CAudioSourceFilter::WaitForWalk(DWORD timeoutMs) {
  const bool ended = walker.WaitUntilEnded(timeoutMs);
  CAutoLock lock(&filterLock);
  CAutoLock streaming(&streamingLock);
  TakeWalkMeasures();
  return ended;
}

void CAudioSourceFilter::TakeWalkMeasures() {
  // Once per fill: nothing is locked or copied until the walk has published anew.
  if (walker.Generation() == appliedGeneration) return;
  unsigned generation = 0;
  const WalkTotals totals = walker.Totals(&generation);
  if (!totals.ended || generation == appliedGeneration) return;
  ApplyWalk(state, totals);
  appliedGeneration = generation;
}

BOOL CAudioSourceFilter::AtLiveEnd() { return state.atLiveEnd; }

void CAudioSourceFilter::WaitAtLiveEnd(HANDLE wake) {
  // Without a walk that follows the file, nothing more will be found: the stream ends at the
  // next fill.
  HANDLE changed = walker.ChangedEvent();
  if (walkAborted || changed == nullptr) {
    state.followEnd = 0;
    return;
  }
  // Reset before the look, so that a publication after it sets the event again.
  ResetEvent(changed);
  if (walker.Generation() != appliedGeneration) return;
  HANDLE events[] = {changed, wake};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
}

void CAudioSourceFilter::EndBackgroundWork() { walker.Stop(); }

void CAudioSourceFilter::ResumeBackgroundWork() {
  // A walk that can no longer run ends as an aborted one does: with what it found.
  if (!walkAborted && !walker.Start()) walkAborted = true;
}

void CAudioSourceFilter::LoadCompleted() {
  // The estimates are published first: a walk that ends once armed publishes its measures over
  // them, never the other way round. One that ended before gives Load its exact measures, with
  // no event.
  publishedBitRate = state.bitRate;
  if (walker.Arm()) {
    TakeWalkMeasures();
    publishedDuration = state.totalDuration;
    publishedBitRate = state.bitRate;
    CAutoLock streaming(&streamingLock);
    for (CReaderOutputPin* pin : Pins()) pin->Seeking()->SetDuration(publishedDuration);
  }
}

void CAudioSourceFilter::OnWalkMeasured(bool tellGraph) {
  // On the walk thread. The state is its owner's; what other threads read of the measures
  // (the pins' duration, the bit rate) is published here, and the worker waiting at the end
  // of a growing file has been woken by the publication.
  const WalkTotals totals = walker.Totals();
  publishedBitRate = WalkBitRate(state, totals);
  for (CReaderOutputPin* pin : Pins()) pin->Seeking()->ChangeDuration(totals.duration);
  if (tellGraph) NotifyGraph(EC_LENGTH_CHANGED, 0, 0);
}

bool CAudioSourceFilter::IsHeldForWriting() const {
  // An open that does not share writing fails while another handle may write the file.
  HANDLE probe = CreateFileW(openName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

TagText CAudioSourceFilter::TagValue(AudioTagField field) {
  // Load writes the tags under the filter lock; a copy taken under it is whole.
  CAutoLock lock(&filterLock);
  return state.tags.Get(field);
}

const AMOVIESETUP_FILTER* CAudioSourceFilter::GetSetupData() { return &kFilterSetup; }

HRESULT CAudioSourceFilter::OpenSource() {
  CloseSource();
  HANDLE file = CreateFileW(openName, GENERIC_READ, kSourceFileShareMode, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  state.fileHandle = file;
  StreamWalk walk;
  if (FAILED(BeginStream(state, &walk))) {
    CloseSource();
    return E_UNEXPECTED;
  }
  // A file that a recorder still writes is followed from the start: its end moves on.
  if (IsHeldForWriting()) walk.ExpectGrowth();
  // The walk reads through a handle of its own, so that the worker's position in the file is
  // never moved under it. Without a second handle or a thread, it runs here to its end.
  HANDLE walkFile = CreateFileW(openName, GENERIC_READ, kSourceFileShareMode, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (walkFile == INVALID_HANDLE_VALUE) {
    walk.RunToEnd(state.fileHandle);
    // Without a handle of its own it cannot follow a growing file either.
    walk.Settle();
    walkFile = nullptr;
    MoveFileTo(state.fileHandle, walk.Totals().begin);
  }
  walker.Adopt(std::move(walk), walkFile);
  if (!walker.Start()) walker.RunHere();
  walker.WaitUntilEnded(kLoadWalkMilliseconds);
  unsigned generation = 0;
  ApplyWalk(state, walker.Totals(&generation));
  appliedGeneration = generation;
  return S_OK;
}

void CAudioSourceFilter::CloseSource() {
  if (state.fileHandle != nullptr) {
    CloseHandle(state.fileHandle);
    state.fileHandle = nullptr;
  }
}

HRESULT CAudioSourceFilter::CreateOutputs() {
  // Every type of the stream, built before the pin is made and offered in order: a peer that
  // enumerates them meets the first first.
  AM_MEDIA_TYPE types[kMaxMediaTypes] = {};
  const size_t count = MediaTypeCount(state);
  HRESULT hr = S_OK;
  for (size_t index = 0; index < count && SUCCEEDED(hr); ++index) {
    hr = BuildMediaType(state, &types[index], index);
  }
  if (SUCCEEDED(hr)) hr = CreateOutputPin(WSTR("Audio"), &outputSink);
  for (size_t index = 0; index < count && SUCCEEDED(hr); ++index) {
    hr = outputSink->AddMediaType(&types[index]);
  }
  for (AM_MEDIA_TYPE& type : types) FreeMediaType(type);
  if (FAILED(hr)) return hr;

  publishedDuration = state.totalDuration;
  state.outputCreated = 1;

  // The regions are sized for the stream now that its bit rate is known, the count and the
  // one block cut in address order staying as they are; the set's result is not used (the
  // attached properties stay in force).
  ALLOCATOR_PROPERTIES properties{};
  if (SUCCEEDED(allocator->GetProperties(&properties))) {
    properties.cbBuffer = RegionSizeFor(state, properties.cBuffers);
    ALLOCATOR_PROPERTIES actual{};
    allocator->SetProperties(&properties, &actual);
  }
  return S_OK;
}

HRESULT CAudioSourceFilter::ReadFrames(BYTE* buffer, LONG capacity, ULONG* used) {
  TakeWalkMeasures();
  if (outputSink == nullptr || Pins().empty()) {
    return ReadStreamFrames(state, outputSink, buffer, capacity, used);
  }
  // The stop is read afresh for every buffer, so a stop set while the stream runs holds from
  // the next buffer on. The frames after the stop that this buffer read are not delivered.
  // A stop at the duration is no stop: every frame of the file goes out. The duration is read
  // first: when the walk changes it, the stop that stood at it has already moved.
  const CPinSeeking* seeking = Pins().front()->Seeking();
  const REFERENCE_TIME duration = seeking->Duration();
  const REFERENCE_TIME stop = seeking->StopPosition();
  const REFERENCE_TIME limit = stop < duration ? stop - seeking->CurrentPosition()
                                               : std::numeric_limits<REFERENCE_TIME>::max();
  StopLimitedSink limited(outputSink, limit);
  const HRESULT hr = ReadStreamFrames(state, &limited, buffer, capacity, used);
  if (limited.Reached()) state.endOfStream = 1;
  return hr;
}

HRESULT CAudioSourceFilter::SeekSource(REFERENCE_TIME start, REFERENCE_TIME /*stop*/) {
  // A start before the stream, which relative positioning can produce, is its beginning; one
  // past its end puts the source at the end.
  if (start < 0) start = 0;
  TakeWalkMeasures();
  for (CReaderOutputPin* pin : Pins()) {
    pin->Seeking()->SetCurrentPosition(std::min(start, pin->Seeking()->Duration()));
  }
  return SeekStream(state, start);
}

void CAudioSourceFilter::PositionForRestart(bool resume) {
  TakeWalkMeasures();
  CReaderOutputPin::StopPoint point;
  // Taken whatever happens next, so that a stop point is used once, for the run after it.
  const bool noted = !Pins().empty() && Pins().front()->TakeStopPoint(&point);
  // A stream whose end the peer took plays again from the start, as does one that never
  // streamed since it was opened.
  if (!resume || !noted || point.endTaken) {
    RestartStreamIfEnded(state);
    return;
  }
  // The frames read ahead of the peer, and any it did not take, come again: the next segment
  // starts at the first frame it did not take, or where the last one started when it took
  // none, and counts its times afresh from there.
  const REFERENCE_TIME start = ResumeStream(state, point.sampleTaken, point.takenStop);
  for (CReaderOutputPin* pin : Pins()) {
    pin->Seeking()->SetCurrentPosition(std::min(start, pin->Seeking()->Duration()));
  }
}
