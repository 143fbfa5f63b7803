// The interface and classes of the COM tests' server module: a trivial counted object.
#pragma once

#include "platform/com/com.h"

NORVANE_DEFINE_GUID(IID_ITestCounter, 0x6E0C2D41, 0x9A55, 0x4C3B, 0x8F, 0x10, 0x2B, 0x7D, 0x41,
                    0x93, 0xC6, 0x0E);
// Two classes served by the one module, so that a test can register it under two spellings
// of its path and see it loaded once.
NORVANE_DEFINE_GUID(CLSID_TestCounter, 0x6E0C2D42, 0x9A55, 0x4C3B, 0x8F, 0x10, 0x2B, 0x7D, 0x41,
                    0x93, 0xC6, 0x0E);
NORVANE_DEFINE_GUID(CLSID_TestCounterToo, 0x6E0C2D43, 0x9A55, 0x4C3B, 0x8F, 0x10, 0x2B, 0x7D,
                    0x41, 0x93, 0xC6, 0x0E);

struct ITestCounter : public IUnknown {
  STDMETHOD(Increment)() = 0;
  STDMETHOD_(LONG, Value)() = 0;
  // Objects and factories of the module alive now, and server locks held.
  STDMETHOD_(LONG, ModuleLiveObjects)() = 0;

 protected:
  ~ITestCounter() = default;
};
