// The module server: class templates, the class factory built from them, and the framework's
// halves of DllGetClassObject, DllCanUnloadNow and the process entry point.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown.h"

// Creates an object of a template's class; sets *result on failure and may return null.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* result);
// Called with TRUE when the module is loaded into a process and FALSE when it leaves it.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// One class the module serves. An aggregate, so that the module can write its table as a
// braced list.
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return IsEqualCLSID(*m_ClsID, clsid) ? TRUE : FALSE; }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) const {
    return m_lpfnNew(outer, result);
  }
};

// The module's table of classes and its length, defined by the module itself.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module handle recorded at process attach (it names the module's file), and the
// platform identifier reported by the operating system then.
extern HINSTANCE g_hInst;
extern DWORD g_amPlatform;

// The class factory of one template. It is a framework object, so a live factory keeps the
// module loaded; LockServer keeps it loaded without one.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  // True while any LockServer(TRUE) is not yet matched by LockServer(FALSE).
  static BOOL IsLocked();

 private:
  ~CClassFactory() override = default;

  LONG m_cRef;
  const CFactoryTemplate* m_pTemplate;
  static LONG m_cLocked;
};

// The framework's DllGetClassObject: a new class factory for a class of g_Templates.
HRESULT FrameworkGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// The framework's DllCanUnloadNow: S_FALSE while a server lock is held, a framework object
// of this module is alive or an output queue's thread is still ending; S_OK otherwise.
HRESULT FrameworkCanUnloadNow();
// The framework's process entry point; the module's own entry point forwards to it.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

#ifdef NORVANE_FAULT_INJECTION
// Test-only: the next `count` class factories that FrameworkGetClassObject makes fail to
// allocate. Zero switches the failure off.
void FrameworkFailFactoryAllocations(int count);
#endif
