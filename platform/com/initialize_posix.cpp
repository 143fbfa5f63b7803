// CoInitialize, CoInitializeEx and CoUninitialize: counted per thread, the first call on a
// thread answering S_OK, later ones S_FALSE; a different apartment kind is refused.
#include <atomic>

#include "platform/com/com.h"
#include "platform/com/com_state_posix.h"

namespace {

thread_local int initCount = 0;
thread_local DWORD apartment = 0;
// Threads currently in the multithreaded apartment.
std::atomic<int> multithreadedThreads{0};

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  DWORD kind = coInit & COINIT_APARTMENTTHREADED;
  if (initCount > 0) {
    if (kind != apartment) return RPC_E_CHANGED_MODE;
    ++initCount;
    return S_FALSE;
  }
  apartment = kind;
  initCount = 1;
  if (kind == COINIT_MULTITHREADED) multithreadedThreads.fetch_add(1);
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (initCount == 0) return;
  if (--initCount == 0 && apartment == COINIT_MULTITHREADED) multithreadedThreads.fetch_sub(1);
}

namespace norvane::posix {

bool ComUsable() { return initCount > 0 || multithreadedThreads.load() > 0; }

}  // namespace norvane::posix
