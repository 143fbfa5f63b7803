// The real pacer of a file's following.
#include "streaming/walk_pacer.h"

namespace {

class CRealWalkPacer final : public IWalkPacer {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void WaitForNextLook(HANDLE wake) override {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(kSizeLookInterval).count();
    // Timeout and wake look alike to the caller, so CWalkThread::Follow checks for a stop request
    // after the wait.
    WaitForSingleObject(wake, static_cast<DWORD>(milliseconds));
  }
};

}  // namespace

IWalkPacer* RealWalkPacer() {
  // One stateless instance, so several walk threads can share it without a lock.
  static CRealWalkPacer pacer;
  return &pacer;
}
