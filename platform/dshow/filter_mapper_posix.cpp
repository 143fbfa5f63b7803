// The platform's filter mapper, served by CoCreateInstance as CLSID_FilterMapper2 and
// CLSID_FilterMapper: IFilterMapper2 and IFilterMapper over records in the registry, and the
// moniker and filter enumerators that its searches answer with. It lives in the system library,
// not on the framework's base classes, so its objects count their own references.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/builtin_classes.h"
#include "platform/dshow/filter_mapper_store_posix.h"

namespace {

using norvane::mapper::FilterQuery;
using norvane::mapper::GuidString;
using norvane::mapper::PinQuery;
using norvane::mapper::WideString;

// Registers, removes and searches filter records on behalf of two COM interfaces. Registration
// turns the caller's arguments into records for the norvane::mapper functions; a search builds a
// FilterQuery and copies the matches into a snapshot, which an enumerator then hands out, so later
// registrations do not disturb an enumeration under way. A moniker carries only a display name,
// which RegisterFilter can parse back into category and instance. A static initialiser at the end
// registers the functions that create the mapper.
const WideString kMonikerPrefix = u"@device:sw:";

HRESULT FileNotFound() { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

// The result of removing a filter's two kinds of record: a real failure of either, else
// "file not found" only when neither was there.
HRESULT CombineRemovals(HRESULT first, HRESULT second) {
  if (FAILED(first) && first != FileNotFound()) return first;
  if (FAILED(second) && second != FileNotFound()) return second;
  // One record missing beside one removed counts as success: "not found" with S_OK gives S_OK.
  return first == FileNotFound() && second == FileNotFound() ? FileNotFound() : S_OK;
}

// A copy of `text` in task memory, for the caller to free with CoTaskMemFree.
LPWSTR TaskMemString(const WideString& text) {
  // One more unit than the text holds, for the terminator: 3 characters take 4 WCHARs.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  return copy;
}

// Reference counting shared by the mapper's objects; the object deletes itself at zero.
class RefCounted {
 public:
  // Virtual because ReleaseImpl deletes through this base; the derived object's strings and
  // snapshots must be destroyed too.
  virtual ~RefCounted() = default;
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    // The new count is kept in a local, since the object may no longer exist when it is returned.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one: whoever creates the object owns the first reference, and either passes it to a
  // caller or releases it.
  std::atomic<ULONG> refs_{1};
};

// The moniker of one record: it answers its display name, "@device:sw:{category}\{instance}".
class FilterMoniker final : public IMoniker, public RefCounted {
 public:
  explicit FilterMoniker(WideString displayName) : displayName_(std::move(displayName)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Both identifiers get the same pointer, as COM's identity rule asks of IUnknown.
    if (riid == IID_IUnknown || riid == IID_IMoniker) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP GetDisplayName(IBindCtx* /*pbc*/, IMoniker* /*pmkToLeft*/,
                              LPOLESTR* ppszDisplayName) override {
    // The binding context and the moniker to the left play no part in the name, so callers may
    // pass null for both, as RegisterFilter does.
    if (ppszDisplayName == nullptr) return E_POINTER;
    *ppszDisplayName = TaskMemString(displayName_);
    return *ppszDisplayName != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const WideString displayName_;
};

// The position of an enumerator over a fixed snapshot; clones share the snapshot.
template <class Item>
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const std::vector<Item>> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {}
  // Written out because a mutex cannot be moved; the new object gets its own. The source's lock is
  // not taken, so no other thread may be using the source.
  Snapshot(Snapshot&& other) noexcept
      : items_(std::move(other.items_)), position_(other.position_) {}

  // The next `count` items at most, advancing past them.
  std::vector<Item> Take(ULONG count) {
    std::lock_guard guard(lock_);
    std::vector<Item> taken;
    // Stops at the end of the list, so a short or empty result tells the caller that the items
    // have run out.
    while (taken.size() < count && position_ < items_->size()) {
      taken.push_back((*items_)[position_++]);
    }
    return taken;
  }
  // Puts back `count` items that Take gave but could not be handed out.
  void Unwind(size_t count) {
    std::lock_guard guard(lock_);
    // The count may not exceed what Take returned, or the unsigned position would wrap below zero.
    position_ -= count;
  }
  bool Skip(ULONG count) {
    std::lock_guard guard(lock_);
    // The position never passes the end, so this cannot wrap. With 5 items and position 3, Skip(2)
    // moves to 5 and answers true, while Skip(4) also stops at 5 but answers false.
    size_t left = items_->size() - position_;
    position_ += count < left ? count : left;
    return count <= left;
  }
  void Reset() {
    std::lock_guard guard(lock_);
    position_ = 0;
  }
  Snapshot Copy() {
    // Position and list are read under the lock, so a copy made during another thread's Take gets
    // the position from before or after it.
    std::lock_guard guard(lock_);
    return Snapshot(items_, position_);
  }

 private:
  std::mutex lock_;
  std::shared_ptr<const std::vector<Item>> items_;
  size_t position_;
};

// Enumerates the monikers of the records a search found.
class MonikerEnumerator final : public IEnumMoniker, public RefCounted {
 public:
  explicit MonikerEnumerator(Snapshot<WideString> names) : names_(std::move(names)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMoniker) {
      *ppv = static_cast<IEnumMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // Delivers a batch whole or not at all: the names are taken first, then a moniker is made for
  // each, and a failed allocation undoes both steps.
  STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (rgelt == nullptr || (pceltFetched == nullptr && celt != 1)) return E_POINTER;
    if (pceltFetched != nullptr) *pceltFetched = 0;
    std::vector<WideString> names = names_.Take(celt);
    for (size_t i = 0; i < names.size(); ++i) {
      rgelt[i] = new (std::nothrow) FilterMoniker(names[i]);
      if (rgelt[i] == nullptr) {
        // Monikers made before the failure are released and their slots cleared, so the caller is
        // left holding nothing; the fetched count is still zero from above.
        for (size_t j = 0; j < i; ++j) {
          rgelt[j]->Release();
          rgelt[j] = nullptr;
        }
        // Goes back by the whole batch and not by i, because Take moved past all of it: if the
        // third of 4 monikers fails, the position returns by 4 and the next call offers the same
        // names.
        names_.Unwind(names.size());
        return E_OUTOFMEMORY;
      }
    }
    if (pceltFetched != nullptr) *pceltFetched = static_cast<ULONG>(names.size());
    return names.size() == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override { return names_.Skip(celt) ? S_OK : S_FALSE; }
  STDMETHODIMP Reset() override {
    names_.Reset();
    return S_OK;
  }
  // The clone shares the list of names but moves through it on its own.
  STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = new (std::nothrow) MonikerEnumerator(names_.Copy());
    return *ppenum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Snapshot<WideString> names_;
};

// What the IFilterMapper search reports of a match. The category is left out, since that interface
// has no notion of one.
struct FoundFilter {
  CLSID clsid;
  WideString name;
};

// Enumerates the filters a search through IFilterMapper found. Each REGFILTER is one block of
// task memory with its name inside it, so that one CoTaskMemFree releases both.
class RegFilterEnumerator final : public IEnumRegFilters, public RefCounted {
 public:
  explicit RegFilterEnumerator(Snapshot<FoundFilter> filters) : filters_(std::move(filters)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumRegFilters) {
      *ppv = static_cast<IEnumRegFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // The same all-or-nothing batch as MonikerEnumerator::Next, with blocks of task memory in place
  // of monikers.
  STDMETHODIMP Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) override {
    if (apRegFilter == nullptr || (pcFetched == nullptr && cFilters != 1)) return E_POINTER;
    if (pcFetched != nullptr) *pcFetched = 0;
    std::vector<FoundFilter> found = filters_.Take(cFilters);
    for (size_t i = 0; i < found.size(); ++i) {
      apRegFilter[i] = Allocate(found[i]);
      if (apRegFilter[i] == nullptr) {
        for (size_t j = 0; j < i; ++j) {
          // One call per entry is enough, as the name lies in the same block.
          CoTaskMemFree(apRegFilter[j]);
          apRegFilter[j] = nullptr;
        }
        filters_.Unwind(found.size());
        return E_OUTOFMEMORY;
      }
    }
    if (pcFetched != nullptr) *pcFetched = static_cast<ULONG>(found.size());
    return found.size() == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override { return filters_.Skip(cFilters) ? S_OK : S_FALSE; }
  STDMETHODIMP Reset() override {
    filters_.Reset();
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumRegFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) RegFilterEnumerator(filters_.Copy());
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static REGFILTER* Allocate(const FoundFilter& filter) {
    // Room for the structure, then the name with its terminator: a name of 4 characters adds 5
    // WCHARs.
    size_t bytes = sizeof(REGFILTER) + (filter.name.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (block == nullptr) return nullptr;
    auto* record = reinterpret_cast<REGFILTER*>(block);
    // The name starts right behind the structure. Name therefore points into the block, is valid
    // only as long as the record, and must not be freed by itself.
    auto* name = reinterpret_cast<WCHAR*>(block + sizeof(REGFILTER));
    std::copy(filter.name.begin(), filter.name.end(), name);
    name[filter.name.size()] = 0;
    record->Clsid = filter.clsid;
    record->Name = name;
    return record;
  }

  Snapshot<FoundFilter> filters_;
};

// Reads "@device:sw:{category}\{instance}", the display name of one of this mapper's monikers.
bool ParseDisplayName(const WideString& text, GUID* category, WideString* instance) {
  if (text.compare(0, kMonikerPrefix.size(), kMonikerPrefix) != 0) return false;
  // The search begins behind the prefix, so the first backslash found ends the category. Any later
  // one stays in the instance, for IsKeyName to judge.
  size_t slash = text.find(u'\\', kMonikerPrefix.size());
  if (slash == WideString::npos) return false;
  WideString guid = text.substr(kMonikerPrefix.size(), slash - kMonikerPrefix.size());
  *instance = text.substr(slash + 1);
  // Both outputs may already have been written when this answers false, so the caller must not use
  // them then.
  return SUCCEEDED(CLSIDFromString(guid.c_str(), category)) &&
         norvane::mapper::IsKeyName(*instance);
}

// One side of an IFilterMapper2 search: `count` pairs of major and minor type.
HRESULT MakePinQuery(BOOL needed, BOOL rendered, DWORD count, const GUID* types,
                     const REGPINMEDIUM* medium, const CLSID* category, PinQuery* query) {
  // A null array is fine as long as the count is zero.
  if (count != 0 && types == nullptr) return E_POINTER;
  query->needed = needed != FALSE;
  query->rendered = rendered != FALSE;
  // The array is flat, with major and minor types alternating: a count of 2 reads four GUIDs,
  // pairing entries 0 and 1, then 2 and 3.
  for (DWORD i = 0; i < count; ++i) query->types.push_back({types[2 * i], types[2 * i + 1]});
  // Medium and category are kept as the caller's pointers, so the query must not outlive the call
  // that supplied them. Null is passed on as it is.
  query->medium = medium;
  query->category = category;
  return S_OK;
}

// The pins of a REGFILTER2 of version 1 or 2 as records; E_POINTER for an array missing.
HRESULT PinsOf(const REGFILTER2& filter, MapperFilterRecord* record) {
  // Shared by both versions, whose pins describe media types in the same way. A null type pointer
  // is recorded as GUID_NULL and does not fail the registration.
  auto typesOf = [](UINT count, const REGPINTYPES* types, MapperPinRecord* pin) -> HRESULT {
    if (count != 0 && types == nullptr) return E_POINTER;
    for (UINT t = 0; t < count; ++t) {
      pin->types.push_back({types[t].clsMajorType != nullptr ? *types[t].clsMajorType : GUID_NULL,
                            types[t].clsMinorType != nullptr ? *types[t].clsMinorType : GUID_NULL});
    }
    return S_OK;
  };
  // The version tells which pair of fields holds the pins: cPins with rgPins for 1, cPins2 with
  // rgPins2 for 2. They share storage in the structure, so the version has to be checked before
  // either is read.
  if (filter.dwVersion == 1) {
    if (filter.cPins != 0 && filter.rgPins == nullptr) return E_POINTER;
    for (ULONG p = 0; p < filter.cPins; ++p) {
      const REGFILTERPINS& in = filter.rgPins[p];
      MapperPinRecord pin;
      // Names are optional here: a null pointer leaves the record's string as it was constructed.
      if (in.strName != nullptr) pin.name = in.strName;
      pin.output = in.bOutput != FALSE;
      pin.rendered = in.bRendered != FALSE;
      pin.zero = in.bZero != FALSE;
      pin.many = in.bMany != FALSE;
      if (in.clsConnectsToFilter != nullptr) pin.connectsToFilter = *in.clsConnectsToFilter;
      if (in.strConnectsToPin != nullptr) pin.connectsToPin = in.strConnectsToPin;
      HRESULT hr = typesOf(in.nMediaTypes, in.lpMediaType, &pin);
      // The record may already hold earlier pins at this point; RegisterFilter drops it on
      // failure, before anything is written.
      if (FAILED(hr)) return hr;
      record->pins.push_back(std::move(pin));
    }
    return S_OK;
  }
  if (filter.dwVersion == 2) {
    if (filter.cPins2 != 0 && filter.rgPins2 == nullptr) return E_POINTER;
    for (ULONG p = 0; p < filter.cPins2; ++p) {
      const REGFILTERPINS2& in = filter.rgPins2[p];
      MapperPinRecord pin;
      // Version 2 packs into flag bits what version 1 gives as separate BOOLs. It has no pin
      // names, but adds instances, a category and mediums.
      pin.output = (in.dwFlags & REG_PINFLAG_B_OUTPUT) != 0;
      pin.rendered = (in.dwFlags & REG_PINFLAG_B_RENDERER) != 0;
      pin.zero = (in.dwFlags & REG_PINFLAG_B_ZERO) != 0;
      pin.many = (in.dwFlags & REG_PINFLAG_B_MANY) != 0;
      pin.instances = in.cInstances;
      if (in.clsPinCategory != nullptr) pin.category = *in.clsPinCategory;
      HRESULT hr = typesOf(in.nMediaTypes, in.lpMediaType, &pin);
      if (FAILED(hr)) return hr;
      if (in.nMediums != 0 && in.lpMedium == nullptr) return E_POINTER;
      // With no mediums both ends are the same pointer, even a null one, and the list is left
      // empty.
      pin.mediums.assign(in.lpMedium, in.lpMedium + in.nMediums);
      record->pins.push_back(std::move(pin));
    }
    return S_OK;
  }
  return E_INVALIDARG;
}

// One object serves both interfaces with a single reference count. It keeps no other data: records
// are read and written through norvane::mapper on each call, so any number of mappers can exist
// side by side.
class FilterMapper final : public IFilterMapper2, public IFilterMapper, public RefCounted {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous. IUnknown is
    // answered through IFilterMapper2 each time, which gives the object one identity whichever
    // interface is asked.
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
      *ppv = static_cast<IFilterMapper2*>(this);
    } else if (riid == IID_IFilterMapper) {
      *ppv = static_cast<IFilterMapper*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // IFilterMapper2.

  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                              LPCWSTR Description) override {
    if (Description == nullptr) return E_POINTER;
    return norvane::mapper::WriteCategory(clsidCategory, dwCategoryMerit, Description);
  }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                REFCLSID Filter) override {
    // A null category and a null instance get the same defaults as in RegisterFilter, so a filter
    // registered with nulls is removed with nulls.
    const CLSID& category =
        pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    WideString instance = szInstance != nullptr ? WideString(szInstance) : GuidString(Filter);
    if (!norvane::mapper::IsKeyName(instance)) return E_INVALIDARG;
    HRESULT hr = norvane::mapper::RemoveFilter2(category, instance);
    // The older interface's record of a filter stands for its default instance in the default
    // category, so removing that instance removes it too.
    if (category == CLSID_LegacyAmFilterCategory && instance == GuidString(Filter)) {
      hr = CombineRemovals(hr, norvane::mapper::RemoveLegacyFilter(Filter));
    }
    return hr;
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                              const CLSID* pclsidCategory, LPCOLESTR szInstance,
                              const REGFILTER2* prf2) override {
    if (Name == nullptr || prf2 == nullptr) return E_POINTER;
    MapperFilterRecord record;
    record.clsid = clsidFilter;
    record.name = Name;
    record.merit = prf2->dwMerit;
    // Three cases: a null ppMoniker asks for no moniker, a pointer to null asks for a new one, and
    // a pointer to a moniker names the record to write, with no new one made.
    bool wantMoniker = ppMoniker != nullptr && *ppMoniker == nullptr;
    if (ppMoniker != nullptr && *ppMoniker != nullptr) {
      // A moniker given names the record to write, in place of category and instance.
      LPOLESTR displayName = nullptr;
      // Only the display name is used, so any IMoniker whose name has the right form will do. The
      // string comes in task memory that this method must free.
      HRESULT hr = (*ppMoniker)->GetDisplayName(nullptr, nullptr, &displayName);
      if (FAILED(hr)) return hr;
      bool parsed = displayName != nullptr &&
                    ParseDisplayName(displayName, &record.category, &record.instance);
      // Freed before the outcome is examined, so a name that does not parse is not leaked.
      CoTaskMemFree(displayName);
      if (!parsed) return E_INVALIDARG;
    } else {
      record.category = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
      record.instance = szInstance != nullptr ? WideString(szInstance) : GuidString(clsidFilter);
      // Only needed on this branch; ParseDisplayName makes the same check on an instance taken
      // from a moniker.
      if (!norvane::mapper::IsKeyName(record.instance)) return E_INVALIDARG;
    }
    // The pins are converted before the write, so a missing array or an unknown version fails with
    // nothing stored.
    HRESULT hr = PinsOf(*prf2, &record);
    if (FAILED(hr)) return hr;
    hr = norvane::mapper::WriteFilter2(record);
    if (FAILED(hr) || !wantMoniker) return hr;
    *ppMoniker = new (std::nothrow) FilterMoniker(DisplayName(record));
    // The record is already written here, so E_OUTOFMEMORY concerns the moniker alone.
    return *ppMoniker != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD /*dwFlags*/, BOOL bExactMatch,
                                   DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                   const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                   const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
                                   DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut,
                                   const CLSID* pPinCategoryOut) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    FilterQuery query;
    query.merit = dwMerit;
    query.exactMatch = bExactMatch != FALSE;
    // The rendering request belongs to the input side; the output side below is given FALSE.
    HRESULT hr = MakePinQuery(bInputNeeded, bRender, cInputTypes, pInputTypes, pMedIn,
                              pPinCategoryIn, &query.input);
    if (SUCCEEDED(hr)) {
      hr = MakePinQuery(bOutputNeeded, FALSE, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut,
                        &query.output);
    }
    if (FAILED(hr)) return hr;
    auto names = std::make_shared<std::vector<WideString>>();
    for (const MapperFilterRecord& record : norvane::mapper::FindMatchingFilters(query)) {
      // Only the display name is kept for each match; the moniker itself is made when Next asks
      // for it.
      names->push_back(DisplayName(record));
    }
    *ppEnum = new (std::nothrow) MonikerEnumerator(Snapshot<WideString>(std::move(names)));
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // IFilterMapper.

  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
    if (Name == nullptr) return E_POINTER;
    return norvane::mapper::WriteLegacyFilter(clsid, Name, dwMerit);
  }

  // Media resource instances belong to long-retired hardware registration; nothing here
  // creates or reads them.
  STDMETHODIMP RegisterFilterInstance(CLSID /*clsid*/, LPCWSTR /*Name*/, CLSID* /*MRId*/) override {
    return E_NOTIMPL;
  }

  STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                           BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override {
    if (Name == nullptr) return E_POINTER;
    // RegisterPinType and UnregisterPin apply the same check, so a name accepted here is accepted
    // there too.
    if (!norvane::mapper::IsKeyName(Name)) return E_INVALIDARG;
    // Comparing with FALSE turns any nonzero BOOL into true, not just 1. A null ConnectsToPin is
    // stored as an empty string.
    return norvane::mapper::WriteLegacyPin(Filter, Name, bRendered != FALSE, bOutput != FALSE,
                                           bZero != FALSE, bMany != FALSE, ConnectsToFilter,
                                           ConnectsToPin != nullptr ? ConnectsToPin : u"");
  }

  STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                               CLSID clsSubType) override {
    if (strName == nullptr) return E_POINTER;
    if (!norvane::mapper::IsKeyName(strName)) return E_INVALIDARG;
    return norvane::mapper::WriteLegacyPinType(clsFilter, strName, clsMajorType, clsSubType);
  }

  STDMETHODIMP UnregisterFilter(CLSID Filter) override {
    // Both kinds of record of the filter's default instance in the default category, as
    // IFilterMapper2::UnregisterFilter removes them.
    return CombineRemovals(
        norvane::mapper::RemoveLegacyFilter(Filter),
        norvane::mapper::RemoveFilter2(CLSID_LegacyAmFilterCategory, GuidString(Filter)));
  }

  STDMETHODIMP UnregisterFilterInstance(CLSID /*MRId*/) override { return E_NOTIMPL; }

  STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override {
    if (Name == nullptr) return E_POINTER;
    if (!norvane::mapper::IsKeyName(Name)) return E_INVALIDARG;
    return norvane::mapper::RemoveLegacyPin(Filter, Name);
  }

  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded,
                                   CLSID clsInMaj, CLSID clsInSub, BOOL bRender, BOOL bOututNeeded,
                                   CLSID clsOutMaj, CLSID clsOutSub) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    FilterQuery query;
    query.merit = dwMerit;
    query.input.needed = bInputNeeded != FALSE;
    query.input.rendered = bRender != FALSE;
    // This interface takes a single type for each side, so each list gets exactly one pair,
    // whether or not that side is marked as needed.
    query.input.types.push_back({clsInMaj, clsInSub});
    query.output.needed = bOututNeeded != FALSE;
    query.output.types.push_back({clsOutMaj, clsOutSub});
    auto filters = std::make_shared<std::vector<FoundFilter>>();
    for (const MapperFilterRecord& record : norvane::mapper::FindMatchingFilters(query)) {
      // This interface knows no categories: a filter found in several is one filter.
      bool seen = false;
      // Compares with the filters kept so far, so the first match settles both name and place:
      // matches A, B, A are reported as A, B.
      for (const FoundFilter& f : *filters) seen = seen || f.clsid == record.clsid;
      if (!seen) filters->push_back({record.clsid, record.name});
    }
    *ppEnum = new (std::nothrow) RegFilterEnumerator(Snapshot<FoundFilter>(std::move(filters)));
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static WideString DisplayName(const MapperFilterRecord& record) {
    // ParseDisplayName reads this form back, so prefix, separator and order have to change in both
    // places together.
    return kMonikerPrefix + GuidString(record.category) + u"\\" + record.instance;
  }
};

#ifdef NORVANE_FAULT_INJECTION
// While true, CreateFilterMapper2 refuses to create a mapper; CreateFilterMapper does not look at
// it. Atomic, so it may be switched while another thread is creating one.
std::atomic<bool> mapper2Unavailable{false};
#endif

HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // The mapper cannot be part of another object, since its reference counting never defers to an
  // outer one.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* mapper = new (std::nothrow) FilterMapper;
  if (mapper == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = mapper->QueryInterface(iid, result);
  // Drops the creator's reference. After a successful QueryInterface the caller's remains; after a
  // failed one the count reaches zero and the mapper deletes itself.
  mapper->Release();
  return hr;
}

HRESULT CreateFilterMapper2(IUnknown* outer, REFIID iid, void** result) {
#ifdef NORVANE_FAULT_INJECTION
  if (mapper2Unavailable.load()) {
    // Clears the result as CreateFilterMapper would, so the caller does not see a stale pointer
    // beside the error.
    if (result != nullptr) *result = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
#endif
  return CreateFilterMapper(outer, iid, result);
}

// The value does not matter: the variable exists so that its initialiser registers both classes
// while the module's statics are set up. The two classes create the same kind of object and differ
// only in the function used.
[[maybe_unused]] const bool registered = [] {
  CoRegisterBuiltinClass(CLSID_FilterMapper2, &CreateFilterMapper2);
  CoRegisterBuiltinClass(CLSID_FilterMapper, &CreateFilterMapper);
  return true;
}();

}  // namespace

#ifdef NORVANE_FAULT_INJECTION
// Affects later creations only; mappers that already exist go on working.
void FilterMapper2Unavailable(bool unavailable) { mapper2Unavailable.store(unavailable); }
#endif
