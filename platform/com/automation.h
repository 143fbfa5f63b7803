// The OLE Automation pieces the product uses: BSTR strings and their allocation calls, and
// IDispatch with the records its calls take. On Windows this is the system's <oleauto.h>
// (oleaut32).
#pragma once

#include "platform/com/com.h"

#ifdef _WIN32

#include <oleauto.h>

#else

// A length-prefixed string: the 32-bit byte length sits in front of the characters, which
// end with a zero character. A null BSTR stands for the empty string.
typedef OLECHAR* BSTR;

// A new BSTR holding `text` up to its terminator; null for a null `text` or when memory runs
// out. Freed with SysFreeString.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from `text` (left as they are when `text` is
// null), with a terminator after them.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// The characters of the string, not counting the terminator; 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

typedef LONG DISPID;
typedef DWORD LCID;
typedef LONG SCODE;
typedef uint16_t VARTYPE;

struct IDispatch;
struct ITypeInfo;

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    PVOID byref;
    struct {
      PVOID pvRecord;
      PVOID pRecInfo;
    };
  };
} VARIANT;
typedef VARIANT VARIANTARG;

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                           DISPID* rgDispId) = 0;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                    DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                    UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

NORVANE_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x46);

#endif  // _WIN32
