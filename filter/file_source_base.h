// CFileSourceBase: the format-free push-source filter that is given a file name. It owns the
// load sequence, the output pins, the filter's own allocator, the worker that streams, the
// state changes and the per-buffer step; the format is reached through pure virtual operations.
#pragma once

#include <atomic>
#include <vector>

#include "formats/frame_sink.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "streaming/reader_filter.h"

// How the filter opens its file: it shares everything, so that a recorder may go on writing
// the file while it plays, and a player may rename or delete it meanwhile (the open handle
// goes on reading what it had).
inline constexpr DWORD kSourceFileShareMode =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class CReaderOutputPin;
class CReaderStreamThread;
class CSequentialAllocator;

class CFileSourceBase : public CBaseFilter, public IFileSourceFilter, public IReaderFilter {
 public:
  CFileSourceBase(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* result);
  ~CFileSourceBase() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IBaseFilter: the state changes that start and stop the worker.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  // As the framework's, under the notify lock too, so that a thread that notifies the graph
  // while the filter is stopped (the walk) never meets a graph half changed.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

  // The pins, for the framework's enumeration.
  int GetPinCount() override;
  CBasePin* GetPin(int index) override;

  // IReaderFilter, towards the worker and the pins.
  CBaseFilter* Filter() override { return this; }
  CCritSec* FilterLock() override { return &filterLock; }
  CCritSec* StreamingLock() override { return &streamingLock; }
  CSequentialAllocator* SequentialAllocator() override;
  CReaderStreamThread* StreamThread() override { return streamThread; }

  // The fan-outs and the per-buffer step, called by the worker.
  HRESULT BeginFlushPins() override;
  HRESULT EndFlushPins() override;
  HRESULT DeliverEndOfStreamToPins() override;
  BOOL DownstreamRefuses() override;
  HRESULT ProcessBuffer(IMediaSample* sample) override;

  // The format's operations.
  virtual HRESULT OpenSource() = 0;
  virtual void CloseSource() = 0;
  virtual HRESULT CreateOutputs() = 0;
  virtual HRESULT ReadFrames(BYTE* buffer, LONG capacity, ULONG* used) = 0;
  HRESULT SeekSource(REFERENCE_TIME start, REFERENCE_TIME stop) override = 0;

  virtual void Teardown();

  // Work that a loaded file goes on with beside the worker (the walk). Ended by Stop (from a
  // running or paused filter) and by the filter's end, taken up again by the next Pause.
  virtual void EndBackgroundWork() {}
  virtual void ResumeBackgroundWork() {}
  // Called by Load at its end, once the outputs exist and have their duration.
  virtual void LoadCompleted() {}

 protected:
  // Creates an output pin with `name`, adds it to the pin list and answers its frame sink.
  HRESULT CreateOutputPin(LPCWSTR name, IFrameSink** sink);
  // Takes the list's two references on `pin` and appends it; on failure the pin is destroyed.
  BOOL AddOutputPin(CReaderOutputPin* pin);
  void RemoveOutputPins();
  // Sends an event to the graph from a thread that may run while the filter is stopped.
  HRESULT NotifyGraph(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Ends the worker thread, deactivating the pins if the filter was never stopped. A derived
  // destructor calls it first, so that no frame is read or delivered while it tears down.
  void EndStreaming();

  // The pins, walked without pinListLock by the steps that run while the list cannot change.
  const std::vector<CReaderOutputPin*>& Pins() const { return pins; }

  CCritSec filterLock;
  IMemAllocator* allocator = nullptr;
  std::vector<CReaderOutputPin*> pins;
  CCritSec streamingLock;
  CCritSec pinListLock;
  // Held while the graph is joined or left, and around a notification from a thread that runs
  // while the filter is stopped; innermost.
  CCritSec notifyLock;
  WCHAR* fileName = nullptr;
  WCHAR* openName = nullptr;
  AM_MEDIA_TYPE mediaType;
  REFERENCE_TIME publishedDuration = 0;
  CReaderStreamThread* streamThread = nullptr;
  // Written only by Load, read without a lock by Release on any thread.
  std::atomic<LONG> openFailed{0};

 private:
  HRESULT RunLoadSequence();
  // Whether every active pin's peer takes its samples as soon as they come (none paces them
  // as a renderer does), so that a fill need not stay short for it.
  bool PeersTakeAtOnce();

  // Set once the load sequence has run: the filter then refuses another file.
  bool loadSequenceRan = false;
  CSequentialAllocator* sequentialAllocator = nullptr;
};
