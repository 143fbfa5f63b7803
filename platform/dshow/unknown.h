// The COM object base of the framework: CBaseObject with the module's live-object count,
// and CUnknown with outer-unknown delegation and a non-delegating IUnknown.
#pragma once

#include "platform/com/com.h"

// The IUnknown that an aggregating outer object holds: it never forwards.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every framework object counts itself while it lives, so that the module can tell
// whether it may be unloaded.
class CBaseObject {
 public:
  explicit CBaseObject(const char* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Framework objects alive in this module now.
  static LONG ObjectsActive();

 private:
  [[maybe_unused]] const char* name_;  // kept for a debugger
  static LONG objectCount_;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // A null `outer` makes the object its own owner.
  CUnknown(const char* name, LPUNKNOWN outer);
  CUnknown(const char* name, LPUNKNOWN outer, HRESULT* result);

  // The owning unknown: the aggregating object, or this object's non-delegating unknown.
  LPUNKNOWN GetOwner() const { return owner_; }
  // The non-delegating unknown as an IUnknown: what an aggregating object holds, and what
  // QueryInterface for IID_IUnknown answers.
  LPUNKNOWN GetInner() { return &inner_; }

  // Answers IID_IUnknown with the non-delegating unknown; E_NOINTERFACE otherwise.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  // Deletes the object when the count reaches zero.
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

 protected:
  // The reference count; derived classes with their own counting may read it.
  volatile LONG m_cRef;

 private:
  // Presents the non-delegating methods through a real IUnknown (no vtable punning).
  class Inner : public IUnknown {
   public:
    explicit Inner(CUnknown* self) : self_(self) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return self_->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self_->NonDelegatingRelease(); }

   private:
    CUnknown* self_;
  };

  Inner inner_;
  LPUNKNOWN owner_;
};

// Hands out an interface pointer with a reference added; E_POINTER for a null out pointer.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// The three IUnknown methods of a public interface, forwarded to the owning unknown.
#define DECLARE_IUNKNOWN                                                                   \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                         \
    return GetOwner()->QueryInterface(riid, ppv);                                          \
  }                                                                                        \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                  \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
