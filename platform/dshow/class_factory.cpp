// The module server: the class factory, DllGetClassObject and DllCanUnloadNow behaviour, and
// the process entry point.
#include "platform/dshow/class_factory.h"

#include <new>

#include "platform/dshow/output_queue.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = VER_PLATFORM_WIN32_WINDOWS;

LONG CClassFactory::m_cLocked = 0;

#ifdef NORVANE_FAULT_INJECTION
namespace {
LONG failFactoryAllocations = 0;

// Counts one factory allocation against the test switch: true when it is to fail.
bool FactoryAllocationFails() {
  for (;;) {
    LONG left = InterlockedCompareExchange(&failFactoryAllocations, 0, 0);
    if (left <= 0) return false;
    if (InterlockedCompareExchange(&failFactoryAllocations, left - 1, left) == left) return true;
  }
}
}  // namespace

void FrameworkFailFactoryAllocations(int count) {
  InterlockedExchange(&failFactoryAllocations, count > 0 ? count : 0);
}
#endif

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CBaseObject("Class factory"), m_cRef(0), m_pTemplate(factoryTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only be handed to its outer object as its inner unknown.
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  CUnknown* object = nullptr;
  try {
    object = m_pTemplate->CreateInstance(outer, &hr);
  } catch (const std::bad_alloc&) {
    // A creation function that allocates with a throwing new must not throw through COM.
    return E_OUTOFMEMORY;
  }
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }

  // Held across the query, so that a refused query destroys the object and a granted one
  // leaves exactly the reference it handed out.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&m_cLocked);
    return S_OK;
  }
  // An unmatched unlock is ignored: a negative count would let a later lock go unnoticed and
  // the module be unloaded under its client.
  for (;;) {
    LONG locks = InterlockedCompareExchange(&m_cLocked, 0, 0);
    if (locks <= 0) return S_OK;
    if (InterlockedCompareExchange(&m_cLocked, locks - 1, locks) == locks) return S_OK;
  }
}

BOOL CClassFactory::IsLocked() {
  return InterlockedCompareExchange(&m_cLocked, 0, 0) > 0 ? TRUE : FALSE;
}

HRESULT FrameworkGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IClassFactory) && !IsEqualIID(riid, IID_IUnknown)) {
    return E_NOINTERFACE;
  }
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* factoryTemplate = &g_Templates[i];
    if (!factoryTemplate->IsClassID(clsid)) continue;
#ifdef NORVANE_FAULT_INJECTION
    if (FactoryAllocationFails()) return E_OUTOFMEMORY;
#endif
    CClassFactory* factory = new (std::nothrow) CClassFactory(factoryTemplate);
    if (factory == nullptr) return E_OUTOFMEMORY;
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT FrameworkCanUnloadNow() {
  // An output queue's thread left to complete its last delivery runs the module's code
  // until it ends, after the objects it used are gone.
  if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0 ||
      COutputQueue::ThreadsStillEnding()) {
    return S_FALSE;
  }
  return S_OK;
}

namespace {
void CallInitRoutines(BOOL loading) {
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].m_lpfnInit != nullptr) {
      g_Templates[i].m_lpfnInit(loading, g_Templates[i].m_ClsID);
    }
  }
}
}  // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      DisableThreadLibraryCalls(instance);
      g_hInst = instance;
      OSVERSIONINFOW version{};
      version.dwOSVersionInfoSize = sizeof(version);
      g_amPlatform = GetVersionExW(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_WINDOWS;
      CallInitRoutines(TRUE);
      break;
    }
    case DLL_PROCESS_DETACH:
      CallInitRoutines(FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}
