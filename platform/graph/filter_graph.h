// CFilterGraph: a small filter graph for tests and tools. It holds filters, connects pins
// directly, changes the state of every filter downstream first, and collects the events
// that filters send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
  // When the event went to the list: for the EC_COMPLETE that stands for every renderer, when
  // the last of them sent its own.
  std::chrono::steady_clock::time_point arrived;
};

// The graph's life is its owner's scope (a local or a member): COM references to it are
// counted but never delete it. Destruction stops the graph, disconnects every pin, takes
// every filter out of the graph and releases it.
class CFilterGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  CFilterGraph();
  ~CFilterGraph();
  CFilterGraph(const CFilterGraph&) = delete;
  CFilterGraph& operator=(const CFilterGraph&) = delete;

  // IUnknown: IUnknown, IFilterGraph and IMediaEventSink.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph
  // Holds a reference on the filter and calls its JoinFilterGraph. A name already used
  // gives VFW_E_DUPLICATE_NAME; a null name is kept as an empty one.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  // Stops the filter, disconnects its pins, makes it leave and releases it.
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;  // E_NOTIMPL
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // IPin::Connect of the output pin to the input pin; both filters must be in this graph
  // (E_INVALIDARG) and the graph stopped (VFW_E_NOT_STOPPED).
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;  // E_NOTIMPL
  // Disconnects this one pin (IPin::Disconnect); the peer is left to the caller.
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;  // E_NOTIMPL: the graph runs without a clock

  // IMediaEventSink: every event goes to the event list, except that EC_COMPLETE from a
  // renderer in this graph is held back until every renderer has sent it; then one
  // EC_COMPLETE (param1 the last renderer's, param2 0) goes to the list.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // State changes of every filter, downstream (renderers) first, then upstream. Run
  // passes through Pause when stopped and runs every filter with start time 0. The first
  // failure stops the walk and is answered; S_FALSE when a filter answered S_FALSE.
  HRESULT Pause();
  HRESULT Run();
  // Stops every filter even when one fails; answers the first failure.
  HRESULT Stop();
  FILTER_STATE State() const;

  // Connects the first unconnected output pin of `upstream` to the first unconnected
  // input pin of `downstream` through ConnectDirect; VFW_E_NOT_FOUND without such pins.
  HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream,
                         const AM_MEDIA_TYPE* pmt = nullptr);
  size_t FilterCount() const;

  // Waits until the list holds an event with this code that no earlier WaitForEvent
  // answered, takes it and gives its first parameter. False when the time runs out.
  bool WaitForEvent(LONG code, DWORD timeoutMs, LONG_PTR* p1 = nullptr);
  // Every event in the list, in arrival order.
  std::vector<GraphEvent> Events() const;

 private:
  struct Entry {
    IBaseFilter* filter;  // counted
    IUnknown* identity;   // the filter's IUnknown, not counted: compares filters
    std::basic_string<WCHAR> name;
    bool renderer;
  };
  struct Recorded {
    GraphEvent event;
    bool taken;
  };

  // With m_lock held.
  Entry* Find(IUnknown* identity);
  Entry* FindByPin(IPin* pin);
  std::vector<IBaseFilter*> DownstreamFirst();
  HRESULT PauseLocked();
  static void DisconnectPins(IBaseFilter* filter);

  std::atomic<ULONG> m_refs;
  mutable std::recursive_mutex m_lock;  // filters and state
  std::vector<Entry> m_filters;
  FILTER_STATE m_state;

  // Events arrive on streaming threads, possibly while a state change holds m_lock, so
  // they have their own lock.
  mutable std::mutex m_eventLock;
  std::condition_variable m_eventArrived;
  std::vector<Recorded> m_events;
  std::vector<IBaseFilter*> m_renderers;
  std::vector<IBaseFilter*> m_completed;
};
