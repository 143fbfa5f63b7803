// IRegionSampleCounts: what the reader's pin allocator tells about the samples it has made
// over the region memory: how many are alive now, and the most that were alive at once. A
// host that wants to see how much the reader keeps in flight asks the allocator it was
// offered at connection for it.
#pragma once

#include "platform/com/com.h"

// {596B242A-F563-49F1-A692-6B6077B97E24}
NORVANE_DEFINE_GUID(IID_IRegionSampleCounts, 0x596b242a, 0xf563, 0x49f1, 0xa6, 0x92, 0x6b, 0x60,
                    0x77, 0xb9, 0x7e, 0x24);

struct IRegionSampleCounts : public IUnknown {
  // Samples made and not yet released, and the largest that number has been. E_POINTER when
  // either pointer is null.
  STDMETHOD(GetSampleCounts)(LONG* alive, LONG* mostAlive) = 0;

 protected:
  ~IRegionSampleCounts() = default;
};
