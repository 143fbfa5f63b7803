// Fuzzes the whole reader over a file: any bytes are written to a file and opened as the
// filter opens it, then streamed to the end through windows of varying sizes, sought a few
// times (inside, at frame boundaries, at and past the end, below 0), restarted and read again.
// Recognition, the frame count and duration, and every frame delivered are compared with a
// plain walk of the same bytes (stream_model.h).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>

#include "formats/stream_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "fuzz/stream_checker.h"
#include "fuzz/stream_model.h"

namespace {

class Handle {
 public:
  explicit Handle(const std::u16string& path)
      : handle_(CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Start times of the model's frames from the start of the stream, and where the last stops.
std::vector<REFERENCE_TIME> FrameStarts(const ModelStream& model) {
  if (!model.isAmr) return ModelTimes(model.frames, 0);
  std::vector<REFERENCE_TIME> starts;
  REFERENCE_TIME t = 0;
  for (const ModelFrame& f : model.frames) {
    starts.push_back(t);
    t += f.duration;
  }
  starts.push_back(t);
  return starts;
}

// A seek target: below 0, at, just before or just after a frame's start, inside the stream,
// at or past its end.
REFERENCE_TIME PickStart(std::mt19937_64& random, const std::vector<REFERENCE_TIME>& starts,
                         REFERENCE_TIME total) {
  const REFERENCE_TIME frameStart = starts[random() % starts.size()];
  switch (random() % 8) {
    case 0:
      return -static_cast<REFERENCE_TIME>(random() % 50000000) - 1;
    case 1:
      return frameStart;
    case 2:
      return frameStart - 1;
    case 3:
      return frameStart + 1;
    case 4:
      return total;
    case 5:
      return total - 1;
    case 6:
      return total + static_cast<REFERENCE_TIME>(random() % 10000000);
    default:
      return total > 0 ? static_cast<REFERENCE_TIME>(random() % static_cast<uint64_t>(total)) : 0;
  }
}

// The model frame a seek to `start` must go on from; past the last frame when it ends.
size_t FrameAfterSeek(const StreamState& state, const ModelStream& model,
                      const std::vector<REFERENCE_TIME>& starts, REFERENCE_TIME start) {
  start = std::max<REFERENCE_TIME>(start, 0);
  if (model.isAmr) {
    return static_cast<size_t>(
        std::min<REFERENCE_TIME>(start / 200000, static_cast<REFERENCE_TIME>(model.frames.size())));
  }
  if (start >= state.totalDuration) return model.frames.size();
  // The frame that contains the start: the last one starting at or before it.
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - 1;
}

void CheckMeasurements(const StreamState& state, const ModelStream& model, size_t size) {
  FUZZ_CHECK(state.isAmr == (model.isAmr ? 1 : 0));
  FUZZ_CHECK(state.isWideband == (model.isWideband ? 1 : 0));
  FUZZ_CHECK(state.fileSize == size, "fileSize %u of %zu", state.fileSize, size);
  FUZZ_CHECK(state.frameCount == model.frames.size(), "frameCount %u, the walk finds %zu",
             state.frameCount, model.frames.size());
  FUZZ_CHECK(state.unitSize == model.unitSize, "unitSize %u, expected %u", state.unitSize,
             model.unitSize);
  // Where the last frame stops, counted from the first.
  const REFERENCE_TIME end = FrameStarts(model).back();
  if (model.isAmr) {
    FUZZ_CHECK(state.bitRate == model.bitRate, "bitRate %llu, expected %u",
               static_cast<unsigned long long>(state.bitRate), model.bitRate);
    FUZZ_CHECK(state.totalDuration == end);
  } else {
    FUZZ_CHECK(state.totalDuration == end, "totalDuration %lld, the last frame stops at %lld",
               static_cast<long long>(state.totalDuration), static_cast<long long>(end));
    // The frames' bytes over their duration, nothing else in the file counted.
    uint64_t bytes = 0;
    for (const ModelFrame& frame : model.frames) bytes += frame.length;
    const uint64_t bitRate = end > 0 ? bytes * 8 * 10000000 / static_cast<uint64_t>(end) : 0;
    FUZZ_CHECK(state.bitRate == bitRate, "bitRate %llu, the frames give %llu",
               static_cast<unsigned long long>(state.bitRate),
               static_cast<unsigned long long>(bitRate));
    FUZZ_CHECK(state.audioConfig[0] == model.audioConfig[0] &&
               state.audioConfig[1] == model.audioConfig[1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file("stream");
  file.Write(data, size);
  const ModelStream model = ModelOf(data, size);

  Handle handle(file.WidePath());
  FUZZ_CHECK(handle.Get() != INVALID_HANDLE_VALUE);
  StreamState state;
  state.fileHandle = handle.Get();
  const HRESULT opened = OpenStream(state);
  if (!model.recognised) {
    FUZZ_CHECK(opened == E_UNEXPECTED, "a file the walk refuses opened: %08x",
               static_cast<unsigned>(opened));
    FUZZ_CHECK(state.frameCount == 0 && state.seekIndex.empty() && state.totalDuration == 0);
    return 0;
  }
  FUZZ_CHECK(opened == S_OK, "a file the walk accepts (%s) was refused: %08x",
             model.isAmr ? "AMR" : "AAC", static_cast<unsigned>(opened));
  CheckMeasurements(state, model, size);

  std::mt19937_64 random(std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::vector<REFERENCE_TIME> starts = FrameStarts(model);
  StreamChecker checker(state, data, size, model, random);

  // A seek puts the stream at the frame that holds its start, or at its end; starting the
  // stream again rewinds it only when it ended by reading, not when a seek put it at its end.
  bool seekedToEnd = false;
  const auto seek = [&](REFERENCE_TIME start) {
    FUZZ_CHECK(SeekStream(state, start) == S_OK);
    const size_t next = FrameAfterSeek(state, model, starts, start);
    checker.ExpectSegmentFrom(next);
    seekedToEnd = next >= model.frames.size();
  };
  const auto restart = [&] {
    const bool rewinds = checker.Ended() && !seekedToEnd;
    RestartStreamIfEnded(state);
    if (rewinds) checker.ExpectSegmentFrom(0);
  };

  // A fresh stream counts as ended; it reads once the output exists, possibly after a seek
  // made while the filter was stopped.
  state.outputCreated = 1;
  checker.ExpectEnded();
  if (random() % 4 == 0) seek(PickStart(random, starts, state.totalDuration));
  restart();
  checker.ReadToEnd();

  for (int round = 0; round < 4; ++round) {
    seek(PickStart(random, starts, state.totalDuration));
    if (random() % 2 == 0) {
      checker.ReadToEnd();
    } else {
      for (uint64_t calls = random() % 4; calls > 0 && !checker.Ended(); --calls) {
        checker.ReadRandom();
      }
    }
    if (random() % 2 == 0) {
      restart();
      checker.ReadRandom();
    }
  }
  return 0;
}
