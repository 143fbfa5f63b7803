// Open and read a large AMR-NB, AMR-WB and ADTS file through the stream functions, with a sink
// that only counts, in windows of 64000 bytes as the streaming worker hands them out; and open
// ADTS files behind a tag with a large cover picture, with the heap the open takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "formats/frame_sink.h"
#include "formats/stream_reader.h"
#include "platform/win32/win32.h"
#include "tests/formats/support/id3_tag_writer.h"

namespace {

// Times opening generated audio files, with or without reading their frames, and measures the heap
// used to open files behind a big tag. The file functions write their files to the temporary
// directory on first use and keep the paths in function-local statics. The benchmarks call them
// before the timed loop, so making a file is not part of the figures. Every iteration then opens
// the file afresh with a new StreamState and closes the handle afterwards. This sink counts what
// ReadStreamFrames delivers and keeps no address, which lets the caller reuse one window for all
// calls.
class CountingSink final : public IFrameSink {
 public:
  HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME, REFERENCE_TIME, BOOL, BOOL) override {
    benchmark::DoNotOptimize(address);
    ++frames;
    bytes += static_cast<uint64_t>(length);
    return S_OK;
  }
  void MarkDiscontinuity() override {}
  HRESULT AddMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() / name;
  // trunc replaces a file left by an earlier run. The stream's destructor closes the file on
  // return, so the data is written out before anyone opens the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// About 24 MB of AMR: speech of the given mode with comfort-noise and no-data runs.
std::filesystem::path MakeAmrFile(const std::string& name, std::vector<uint8_t> magic,
                                  const uint8_t (&sizes)[16], uint32_t speech,
                                  uint32_t comfortNoise) {
  std::vector<uint8_t> bytes = std::move(magic);
  // A fixed seed with wrapping 32-bit arithmetic gives the same file in every run, which keeps
  // figures comparable.
  uint32_t seed = 1;
  // The size is tested only between frames, so the file passes 24 MB by less than one frame and
  // never ends in a cut one.
  while (bytes.size() < 24u << 20) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t pick = (seed >> 20) % 10;
    // Of the ten values of pick, 0 to 7 give speech, 8 gives comfort noise and 9 gives type 15,
    // which is a lone header byte in both size tables.
    const uint32_t type = pick < 8 ? speech : (pick == 8 ? comfortNoise : 15);
    // The type sits above the low three bits: type 7 gives 56 | 4 = 0x3C.
    bytes.push_back(static_cast<uint8_t>((type << 3) | 4));
    // Starts at 1 because sizes[type] includes the header byte just pushed.
    for (int i = 1; i < sizes[type]; ++i) bytes.push_back(static_cast<uint8_t>(seed >> (i % 24)));
  }
  return WriteFile(name, bytes);
}

// Narrow-band at 12.2 kbit/s.
const std::filesystem::path& AmrFile() {
  // Frame sizes in bytes by type, header included. The speech type 7 passed below takes 32 bytes
  // and the comfort noise type 8 takes 6.
  static const uint8_t sizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  static const std::filesystem::path path =
      MakeAmrFile("norvane-formats-bench.amr", {'#', '!', 'A', 'M', 'R', '\n'}, sizes, 7, 8);
  return path;
}

// Wideband at 23.85 kbit/s.
const std::filesystem::path& AmrWbFile() {
  // The wideband table differs: speech type 8 takes 61 bytes and comfort noise moves to type 9,
  // with 6.
  static const uint8_t sizes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
  static const std::filesystem::path path = MakeAmrFile(
      "norvane-formats-bench.awb", {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'}, sizes, 8, 9);
  return path;
}

// About 24 MB of ADTS at 44100 Hz stereo, frames of 200 to 700 bytes.
const std::filesystem::path& AacFile() {
  static const std::filesystem::path path = [] {
    std::vector<uint8_t> bytes;
    uint32_t seed = 7;
    while (bytes.size() < 24u << 20) {
      seed = seed * 1103515245u + 12345u;
      // Gives 200 to 699 bytes, header included.
      const uint32_t length = 200 + (seed >> 16) % 500;
      // The frame length is spread over three header bytes: its top two bits, the middle eight and
      // the low three. A length of 500 gives 0x80, 0x3E (500 / 8 = 62) and 0x9F (remainder 4,
      // shifted up by 5, with 0x1F).
      const uint8_t header[7] = {0xFF, 0xF1, 0x50, static_cast<uint8_t>(0x80 | ((length >> 11) & 3)),
                                 static_cast<uint8_t>(length >> 3),
                                 static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
      bytes.insert(bytes.end(), header, header + 7);
      // The remainder by 0xFF is at most 0xFE, so the payload never holds the 0xFF byte that
      // starts a sync word, and no false frame start appears inside a frame.
      for (uint32_t i = 7; i < length; ++i) bytes.push_back(static_cast<uint8_t>((seed >> (i % 16)) % 0xFF));
    }
    return WriteFile("norvane-formats-bench.aac", bytes);
  }();
  return path;
}

HANDLE OpenForRead(const std::filesystem::path& path) {
  // Held in a named variable so that the characters outlive the CreateFileW call that points into
  // them.
  const std::u16string name = path.u16string();
  return CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_READ, FILE_SHARE_READ,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void OpenAndReadAll(benchmark::State& run, const std::filesystem::path& path, bool readFrames) {
  std::vector<BYTE> window(64000);
  uint64_t frames = 0;
  uint64_t bytes = 0;
  for (auto _ : run) {
    StreamState state;
    state.fileHandle = OpenForRead(path);
    if (state.fileHandle == INVALID_HANDLE_VALUE || FAILED(OpenStream(state))) {
      run.SkipWithError("cannot open the benchmark file");
      return;
    }
    CountingSink sink;
    if (readFrames) {
      state.outputCreated = 1;
      RestartStreamIfEnded(state);
      ULONG used = 0;
      // The work happens in the condition, through the sink. Any result other than S_OK ends the
      // loop.
      while (ReadStreamFrames(state, &sink, window.data(), static_cast<LONG>(window.size()), &used) == S_OK) {
      }
    }
    CloseHandle(state.fileHandle);
    // Without reading, the sink saw nothing, so the count comes from the state that OpenStream
    // filled.
    frames += readFrames ? sink.frames : state.frameCount;
    bytes += state.fileSize;
  }
  // Throughput is based on the whole file size in both modes, so an open-only figure is file size
  // per open time, not bytes actually read.
  run.SetBytesProcessed(static_cast<int64_t>(bytes));
  run.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_AmrOpen(benchmark::State& run) { OpenAndReadAll(run, AmrFile(), false); }
void BM_AmrOpenAndRead(benchmark::State& run) { OpenAndReadAll(run, AmrFile(), true); }
void BM_AmrWbOpen(benchmark::State& run) { OpenAndReadAll(run, AmrWbFile(), false); }
void BM_AmrWbOpenAndRead(benchmark::State& run) { OpenAndReadAll(run, AmrWbFile(), true); }
void BM_AacOpen(benchmark::State& run) { OpenAndReadAll(run, AacFile(), false); }
void BM_AacOpenAndRead(benchmark::State& run) { OpenAndReadAll(run, AacFile(), true); }

// A 16 MB cover in an ID3v2.3 tag (plain, or unsynchronised, which must be read through to
// find the frames after it) in front of 1 MB of ADTS, and a trailing ID3v1 tag.
const std::filesystem::path& TaggedAacFile(bool unsynchronised) {
  auto make = [](bool unsync) {
    testing_support::Id3v2Writer tag(3);
    // The artist frame TPE1 comes after the picture, so a reader has to get past the cover to find
    // it. The cover bytes include FF followed by E0, a pair that unsynchronisation must break up.
    tag.Text("TIT2", "Benchmark").Picture(16u << 20, {0xFF, 0xD8, 0xFF, 0xE0, 0x12, 0x34, 0x56})
        .Text("TPE1", "Norvane");
    if (unsync) tag.Unsynchronise();
    std::vector<uint8_t> bytes = tag.Bytes();
    std::vector<uint8_t> stream;
    uint32_t seed = 7;
    // The frames are built apart from the tag, so their 1 MB is measured without the cover.
    while (stream.size() < 1u << 20) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t length = 200 + (seed >> 16) % 500;
      const uint8_t header[7] = {0xFF, 0xF1, 0x50, static_cast<uint8_t>(0x80 | ((length >> 11) & 3)),
                                 static_cast<uint8_t>(length >> 3),
                                 static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
      stream.insert(stream.end(), header, header + 7);
      // Fills the rest of the frame with 0x21, again free of 0xFF.
      stream.resize(stream.size() + length - 7, 0x21);
    }
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    // Only the title is set here, so an artist found on opening cannot come from the trailing tag.
    testing_support::Id3v1Fields v1;
    v1.title = "Benchmark";
    const std::vector<uint8_t> trailer = testing_support::Id3v1Tag(v1);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
  };
  // The first call makes both files, whichever one it asks for.
  static const std::filesystem::path plain = WriteFile("norvane-formats-bench-tag.aac", make(false));
  static const std::filesystem::path unsync =
      WriteFile("norvane-formats-bench-tag-unsync.aac", make(true));
  return unsynchronised ? unsync : plain;
}

void OpenTagged(benchmark::State& run, bool unsynchronised) {
  const std::filesystem::path& path = TaggedAacFile(unsynchronised);
  AllocationCount heap;
  uint64_t opens = 0;
  for (auto _ : run) {
    StreamState state;
    state.fileHandle = OpenForRead(path);
    // Taken after OpenForRead, so the path string built there is not counted.
    const AllocationCount before = AllocationsSoFar();
    // The artist check makes sure the tag was really read beyond the cover; otherwise a cheap open
    // that gave up early would pass as a good figure.
    if (state.fileHandle == INVALID_HANDLE_VALUE || FAILED(OpenStream(state)) ||
        !state.tags.Has(AudioTagField::Artist)) {
      run.SkipWithError("cannot open the benchmark file or read its tags");
      return;
    }
    // The counters cover the whole process and requests only: memory freed and taken again counts
    // twice, so this is not peak use.
    const AllocationCount used = AllocationsSoFar() - before;
    heap.calls += used.calls;
    heap.bytes += used.bytes;
    ++opens;
    CloseHandle(state.fileHandle);
  }
  run.counters["heap bytes/open"] = static_cast<double>(heap.bytes) / static_cast<double>(opens);
  run.counters["allocations/open"] = static_cast<double>(heap.calls) / static_cast<double>(opens);
}

void BM_AacOpenBehindA16MBCover(benchmark::State& run) { OpenTagged(run, false); }
void BM_AacOpenBehindAnUnsynchronised16MBCover(benchmark::State& run) { OpenTagged(run, true); }

BENCHMARK(BM_AmrOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrOpenAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrWbOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrWbOpenAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacOpenAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacOpenBehindA16MBCover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacOpenBehindAnUnsynchronised16MBCover)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
