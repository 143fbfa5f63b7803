// The small filter graph.
#include "platform/graph/filter_graph.h"

#include <algorithm>
#include <chrono>

namespace {

// The filter's IUnknown, compared to tell filters apart; no reference is kept.
IUnknown* IdentityOf(IUnknown* object) {
  IUnknown* identity = nullptr;
  // COM requires one object to answer IID_IUnknown with the same pointer each time, so two
  // different interface pointers to one filter still compare equal here.
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
    return nullptr;
  }
  identity->Release();
  return identity;
}

// A filter without IAMFilterMiscFlags counts as no renderer, so Notify records its EC_COMPLETE at
// once instead of waiting for the others.
bool IsRenderer(IBaseFilter* filter) {
  IAMFilterMiscFlags* flags = nullptr;
  if (FAILED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)))) {
    return false;
  }
  bool renderer = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  flags->Release();
  return renderer;
}

// Calls `visit` with each pin of the filter (a reference held for the call); stops early
// when `visit` answers false.
template <typename Visit>
void ForEachPin(IBaseFilter* filter, Visit visit) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  bool more = true;
  // The flag is tested first, so no further pin is fetched, and none is left unreleased, once the
  // visitor has asked to stop.
  while (more && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    more = visit(pin);
    pin->Release();
  }
  pins->Release();
}

bool Connected(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return false;
  peer->Release();
  return true;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

}  // namespace

CFilterGraph::CFilterGraph() : m_refs(0), m_state(State_Stopped) {}

CFilterGraph::~CFilterGraph() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Stop();
  // All pins are disconnected before the first filter is released, because disconnecting one
  // filter also calls the pins of its neighbours. Stop has already taken m_lock again by then,
  // which works because the mutex is recursive.
  for (Entry& entry : m_filters) DisconnectPins(entry.filter);
  for (Entry& entry : m_filters) {
    entry.filter->JoinFilterGraph(nullptr, nullptr);
    entry.filter->Release();
  }
  m_filters.clear();
}

STDMETHODIMP CFilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CFilterGraph::AddRef() { return ++m_refs; }

// Only counts: nothing is deleted at zero, so references do not keep the graph alive and its owner
// decides when it goes.
STDMETHODIMP_(ULONG) CFilterGraph::Release() { return --m_refs; }

// The result points into m_filters, so it holds only until a filter is added or removed, and the
// caller must keep m_lock while using it.
CFilterGraph::Entry* CFilterGraph::Find(IUnknown* identity) {
  if (identity == nullptr) return nullptr;
  for (Entry& entry : m_filters) {
    if (entry.identity == identity) return &entry;
  }
  return nullptr;
}

CFilterGraph::Entry* CFilterGraph::FindByPin(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return nullptr;
  Entry* entry = Find(IdentityOf(info.pFilter));
  // QueryPinInfo adds a reference to the filter it reports, which has to be given back here.
  info.pFilter->Release();
  return entry;
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  IUnknown* identity = IdentityOf(pFilter);
  if (identity == nullptr) return E_NOINTERFACE;
  if (Find(identity) != nullptr) return E_INVALIDARG;
  std::basic_string<WCHAR> name = pName != nullptr ? pName : WSTR("");
  // Names must be unique, but any number of filters may go without one.
  if (!name.empty()) {
    for (const Entry& entry : m_filters) {
      if (entry.name == name) return VFW_E_DUPLICATE_NAME;
    }
  }
  // Joining comes before the filter is listed or referenced, so a filter that refuses leaves the
  // graph as it was.
  HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  bool renderer = IsRenderer(pFilter);
  m_filters.push_back(Entry{pFilter, identity, name, renderer});
  if (renderer) {
    // Notify reads m_renderers under m_eventLock alone, so m_lock does not protect this list.
    std::lock_guard<std::mutex> events(m_eventLock);
    m_renderers.push_back(pFilter);
  }
  return S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Entry* entry = Find(IdentityOf(pFilter));
  if (entry == nullptr) return VFW_E_NOT_FOUND;
  // Copied out first, because the erase below destroys the entry or moves another one into its
  // place. The graph's reference passes to this local and is released last.
  IBaseFilter* filter = entry->filter;
  m_filters.erase(m_filters.begin() + (entry - m_filters.data()));
  {
    // The filter must leave both lists together: Notify compares their sizes, and a completion
    // left behind would stand in for a renderer that has not finished.
    std::lock_guard<std::mutex> events(m_eventLock);
    std::erase(m_renderers, filter);
    std::erase(m_completed, filter);
  }
  filter->Stop();
  DisconnectPins(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  filter->Release();
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** /*ppEnum*/) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (const Entry& entry : m_filters) {
    // An empty name finds the first filter that was added without one.
    if (entry.name == pName) {
      *ppFilter = entry.filter;
      entry.filter->AddRef();
      return S_OK;
    }
  }
  *ppFilter = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // Both pins must belong to filters already added to this graph.
  if (FindByPin(ppinOut) == nullptr || FindByPin(ppinIn) == nullptr) return E_INVALIDARG;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* /*ppin*/) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  // Disconnects this end only; the peer needs a call of its own, as DisconnectPins makes for both
  // ends.
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  {
    // Takes m_eventLock and not m_lock, so a filter's thread can report an event while Stop or
    // Pause holds m_lock.
    std::lock_guard<std::mutex> lock(m_eventLock);
    auto* sender = reinterpret_cast<IBaseFilter*>(EventParam2);
    bool fromRenderer = EventCode == EC_COMPLETE && sender != nullptr &&
                        std::find(m_renderers.begin(), m_renderers.end(), sender) !=
                            m_renderers.end();
    // Stamped under the lock, so the times follow the order of the list.
    const auto now = std::chrono::steady_clock::now();
    if (!fromRenderer) {
      m_events.push_back(Recorded{{EventCode, EventParam1, EventParam2, now}, false});
    } else {
      if (std::find(m_completed.begin(), m_completed.end(), sender) == m_completed.end()) {
        m_completed.push_back(sender);
      }
      // With two renderers A and B, a completion from A is held back, a second one from A changes
      // nothing, and the one from B records a single EC_COMPLETE whose second parameter is 0.
      if (m_completed.size() < m_renderers.size()) return S_OK;
      // Every renderer has finished: the application hears of it once, and the next
      // round (after a seek, say) starts afresh.
      m_completed.clear();
      m_events.push_back(Recorded{{EC_COMPLETE, EventParam1, 0, now}, false});
    }
  }
  // Wakes every waiter, since each may be waiting for a different code, and does so after the lock
  // is released so that they can take it at once.
  m_eventArrived.notify_all();
  return S_OK;
}

// Call with m_lock held. The pointers returned carry no reference of their own.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  // A filter comes once every filter that its output pins feed has come.
  std::vector<std::vector<IUnknown*>> feeds(m_filters.size());
  for (size_t i = 0; i < m_filters.size(); ++i) {
    ForEachPin(m_filters[i].filter, [&](IPin* pin) {
      IPin* peer = nullptr;
      if (DirectionOf(pin) == PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) &&
          peer != nullptr) {
        PIN_INFO info{};
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
          feeds[i].push_back(IdentityOf(info.pFilter));
          info.pFilter->Release();
        }
        peer->Release();
      }
      return true;
    });
  }
  std::vector<IBaseFilter*> order;
  std::vector<bool> placed(m_filters.size(), false);
  std::vector<IUnknown*> placedIdentities;
  // Each round places at least one filter unless a loop blocks the rest, so as many rounds as
  // filters are enough. For source, transform and renderer added in that order, the first round
  // places the renderer, the second the transform and the third the source.
  for (size_t round = 0; round < m_filters.size(); ++round) {
    for (size_t i = 0; i < m_filters.size(); ++i) {
      if (placed[i]) continue;
      bool ready = std::all_of(feeds[i].begin(), feeds[i].end(), [&](IUnknown* target) {
        // A target outside this graph will never be placed, so it must not hold the filter back.
        return Find(target) == nullptr ||
               std::find(placedIdentities.begin(), placedIdentities.end(), target) !=
                   placedIdentities.end();
      });
      if (!ready) continue;
      placed[i] = true;
      placedIdentities.push_back(m_filters[i].identity);
      order.push_back(m_filters[i].filter);
    }
  }
  // Pins connected in a loop cannot be ordered; such filters come last.
  for (size_t i = 0; i < m_filters.size(); ++i) {
    if (!placed[i]) order.push_back(m_filters[i].filter);
  }
  return order;
}

HRESULT CFilterGraph::PauseLocked() {
  HRESULT result = S_OK;
  // Downstream filters go first, so each is ready before the filters that feed it start sending.
  for (IBaseFilter* filter : DownstreamFirst()) {
    HRESULT hr = filter->Pause();
    // A failure ends the pass with m_state unchanged; filters paused before it stay paused.
    if (FAILED(hr)) return hr;
    // Keeps a success code such as S_FALSE, meaning a transition still under way, from being
    // overwritten by a later S_OK.
    if (hr != S_OK) result = hr;
  }
  m_state = State_Paused;
  return result;
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return PauseLocked();
}

HRESULT CFilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT result = S_OK;
  // A stopped graph passes through the paused state first; a paused one goes straight to running.
  if (m_state == State_Stopped) {
    result = PauseLocked();
    if (FAILED(result)) return result;
  }
  for (IBaseFilter* filter : DownstreamFirst()) {
    HRESULT hr = filter->Run(0);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) result = hr;
  }
  m_state = State_Running;
  return result;
}

HRESULT CFilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT result = S_OK;
  for (IBaseFilter* filter : DownstreamFirst()) {
    HRESULT hr = filter->Stop();
    // One filter's failure does not keep the others from being stopped; the first failure is what
    // the caller gets.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state = State_Stopped;
  std::lock_guard<std::mutex> events(m_eventLock);
  // Completions from the run just ended must not count towards the next: with two renderers, one
  // left here would let a single completion pass for both.
  m_completed.clear();
  return result;
}

FILTER_STATE CFilterGraph::State() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_state;
}

HRESULT CFilterGraph::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream,
                                     const AM_MEDIA_TYPE* pmt) {
  if (upstream == nullptr || downstream == nullptr) return E_POINTER;
  auto freePin = [](IBaseFilter* filter, PIN_DIRECTION dir) {
    IPin* found = nullptr;
    ForEachPin(filter, [&](IPin* pin) {
      if (DirectionOf(pin) != dir || Connected(pin)) return true;
      found = pin;
      // ForEachPin drops its reference after the visit, so the pin needs one of its own to outlast
      // the enumeration.
      found->AddRef();
      return false;
    });
    return found;
  };
  IPin* out = freePin(upstream, PINDIR_OUTPUT);
  IPin* in = freePin(downstream, PINDIR_INPUT);
  HRESULT hr = out != nullptr && in != nullptr ? ConnectDirect(out, in, pmt) : VFW_E_NOT_FOUND;
  if (out != nullptr) out->Release();
  if (in != nullptr) in->Release();
  return hr;
}

size_t CFilterGraph::FilterCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_filters.size();
}

void CFilterGraph::DisconnectPins(IBaseFilter* filter) {
  ForEachPin(filter, [](IPin* pin) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
      // Both ends are told, since each pin keeps its own record of the connection.
      peer->Disconnect();
      pin->Disconnect();
      peer->Release();
    }
    return true;
  });
}

bool CFilterGraph::WaitForEvent(LONG code, DWORD timeoutMs, LONG_PTR* p1) {
  std::unique_lock<std::mutex> lock(m_eventLock);
  Recorded* found = nullptr;
  auto arrived = [&] {
    for (Recorded& recorded : m_events) {
      if (recorded.event.code == code && !recorded.taken) {
        // The pointer into m_events stays good because the lock is held from this match until the
        // event is marked taken below.
        found = &recorded;
        return true;
      }
    }
    return false;
  };
  // INFINITE is the largest DWORD, which wait_for would treat as a timeout of about 49.7 days.
  if (timeoutMs == INFINITE) {
    m_eventArrived.wait(lock, arrived);
  } else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), arrived)) {
    return false;
  }
  found->taken = true;
  if (p1 != nullptr) *p1 = found->event.param1;
  return true;
}

std::vector<GraphEvent> CFilterGraph::Events() const {
  std::lock_guard<std::mutex> lock(m_eventLock);
  std::vector<GraphEvent> events;
  events.reserve(m_events.size());
  // Includes events that WaitForEvent has taken, since taking only marks them.
  for (const Recorded& recorded : m_events) events.push_back(recorded.event);
  return events;
}
