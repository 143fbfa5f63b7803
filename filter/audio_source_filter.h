// CAudioSourceFilter: the source filter for AMR narrow-band and wideband files in the storage
// format and AAC files in ADTS framing. It holds the per-file StreamState and forwards the
// base's format operations to the format readers; it tells the stream's format and bit rate,
// and the fields of the file's tags.
#pragma once

#include "filter/audio_stream_info.h"
#include "filter/file_source_base.h"
#include "filter/media_content.h"
#include "formats/stream_state.h"
#include "streaming/walk_thread.h"

#include <atomic>

// How long Load lets the walk run before it answers with estimates, the walk going on behind.
inline constexpr DWORD kLoadWalkMilliseconds = 40;

class CAudioSourceFilter : public CFileSourceBase,
                           public IAudioStreamInfo,
                           public IAMOpenProgress,
                           public CMediaContent,
                           private IWalkOwner {
 public:
  CAudioSourceFilter(LPUNKNOWN outer, HRESULT* result);
  ~CAudioSourceFilter() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IUnknown on the public interfaces. Once the file failed to open, Release answers 1 and
  // changes nothing, so that the filter outlives the references a caller drops on it.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override;

  // IAudioStreamInfo
  STDMETHODIMP GetStreamInfo(AudioStreamInfo* info) override;

  // IAMOpenProgress: how far the walk has gone through the stream's bytes, and a way to end
  // it (the estimates then stay).
  STDMETHODIMP QueryProgress(LONGLONG* pllTotal, LONGLONG* pllCurrent) override;
  STDMETHODIMP AbortOperation() override;

  const AMOVIESETUP_FILTER* GetSetupData() override;

  // The format operations.
  HRESULT OpenSource() override;
  void CloseSource() override;
  HRESULT CreateOutputs() override;
  HRESULT ReadFrames(BYTE* buffer, LONG capacity, ULONG* used) override;
  HRESULT SeekSource(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  void PositionForRestart(bool resume) override;
  BOOL IsEndOfStream() override { return state.endOfStream; }
  BOOL AtLiveEnd() override;
  void WaitAtLiveEnd(HANDLE wake) override;
  // For tests: the pacer of a growing file's following. Before Load.
  void SetWalkPacer(IWalkPacer* pacer) { walker.SetPacer(pacer); }

  // The per-file state, for tests and tools that look at what the open step measured.
  const StreamState& State() const { return state; }
  // For tests and tools, while the filter does not stream: waits up to `timeoutMs` for the
  // walk to end and takes its measures into the state; true when it has ended.
  bool WaitForWalk(DWORD timeoutMs);

 protected:
  TagText TagValue(AudioTagField field) override;

  void EndBackgroundWork() override;
  void ResumeBackgroundWork() override;
  void LoadCompleted() override;

 private:
  void OnWalkMeasured(bool tellGraph) override;
  // Another handle may write the file: it is a recording still being made.
  bool IsHeldForWriting() const;
  // Takes the walk's measures into the state once it has ended; by the state's owner (the
  // worker, or a control thread while the worker waits).
  void TakeWalkMeasures();

  IFrameSink* outputSink = nullptr;
  StreamState state;
  CWalkThread walker{this};
  std::atomic<bool> walkAborted{false};
  // The walk's publication that the state's measures come from.
  unsigned appliedGeneration = 0;
  // What IAudioStreamInfo tells: the state's, published for any thread.
  std::atomic<uint64_t> publishedBitRate{0};
};
