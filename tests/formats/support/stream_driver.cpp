// The read loop of the tests.
#include "tests/formats/support/stream_driver.h"

#include <vector>

namespace testing_support {

// ReadOnce gives ReadStreamFrames a new window on each call, and ReadToEnd repeats it, checking
// only the frames that call added to the sink.
HRESULT ReadOnce(StreamState& state, RecordingFrameSink& sink, LONG capacity, ULONG* used) {
  // The extra byte keeps the vector non-empty even when capacity is zero or negative.
  std::vector<BYTE> window(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, 0xEE);
  sink.SetWindow(window.data(), capacity);
  const HRESULT hr = ReadStreamFrames(state, &sink, window.data(), capacity, used);
  // The buffer dies on return, so the sink must not keep its address.
  sink.SetWindow(nullptr, 0);
  return hr;
}

std::string ReadToEnd(StreamState& state, RecordingFrameSink& sink, LONG capacity, int maxCalls) {
  for (int call = 0; call < maxCalls; ++call) {
    const size_t before = sink.Frames().size();
    // A sentinel that shows whether the S_FALSE call wrote to used.
    ULONG used = 0xDEADBEEF;
    const HRESULT hr = ReadOnce(state, sink, capacity, &used);
    if (hr == S_FALSE) {
      if (used != 0xDEADBEEF) return "S_FALSE wrote used";
      sink.Mark("eos");
      return "";
    }
    if (hr != S_OK) return "read call failed: " + std::to_string(hr);
    // Restarts at zero for each window: two 32-byte frames must lie at 0 and 32, with used at 64.
    // A call that delivers nothing must report 0.
    ptrdiff_t expected = 0;
    for (size_t i = before; i < sink.Frames().size(); ++i) {
      const DeliveredFrame& frame = sink.Frames()[i];
      if (frame.windowOffset != expected) {
        return "call " + std::to_string(call) + ": frame " + std::to_string(i) + " at window offset " +
               std::to_string(frame.windowOffset) + ", expected " + std::to_string(expected);
      }
      expected += static_cast<ptrdiff_t>(frame.bytes.size());
    }
    if (static_cast<ptrdiff_t>(used) != expected) {
      return "call " + std::to_string(call) + ": used " + std::to_string(used) + ", frames cover " +
             std::to_string(expected);
    }
  }
  return "stream did not end";
}

}  // namespace testing_support
