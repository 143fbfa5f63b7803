// The framework's COM object base.
#include "platform/dshow/unknown.h"

// Keeps the module's count of live objects and gives each CUnknown its reference counting. A
// CUnknown starts with a count of 0, so its creator must take the first reference. Without an
// outer unknown, inner_ is the owner, and the release that brings the count back to 0 deletes the
// object.
LONG CBaseObject::objectCount_ = 0;

CBaseObject::CBaseObject(const char* name) : name_(name) { InterlockedIncrement(&objectCount_); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&objectCount_); }

// Exchanging 0 for 0 changes nothing, so this is an atomic read.
LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&objectCount_, 0, 0); }

CUnknown::CUnknown(const char* name, LPUNKNOWN outer)
    : CBaseObject(name),
      m_cRef(0),
      inner_(this),
      owner_(outer != nullptr ? outer : &inner_) {}

CUnknown::CUnknown(const char* name, LPUNKNOWN outer, HRESULT* /*result*/)
    : CUnknown(name, outer) {}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(GetInner(), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  LONG count = InterlockedIncrement(&m_cRef);
  return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}
