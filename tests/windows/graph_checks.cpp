// The filter in the system's filter graph, with the recording sink (one taking every type, and
// for ADTS one taking only the second type) and the system's Null Renderer downstream.
#include "tests/windows/graph_checks.h"

#include <chrono>
#include <functional>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "tests/windows/com_holder.h"
#include "tests/windows/delivery_check.h"
#include "tests/windows/expected_stream.h"
#include "tests/windows/gated_sink.h"
#include "tests/windows/harness.h"
#include "tests/windows/registered_identity.h"

namespace {

using WString = std::basic_string<WCHAR>;

// The system's own renderer that discards what it receives.
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

constexpr DWORD kCompleteWaitMs = 10000;
constexpr DWORD kSinkWaitMs = 10000;

// The module, loaded once more by the test, so that its DllCanUnloadNow can be asked
// directly once COM holds nothing of it.
class HeldModule {
 public:
  explicit HeldModule(const WString& path) : m_module(LoadLibraryW(path.c_str())) {
    if (m_module == nullptr) return;
    const FARPROC entry = GetProcAddress(m_module, "DllCanUnloadNow");
    m_canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void (*)()>(entry));
  }
  ~HeldModule() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  HeldModule(const HeldModule&) = delete;
  HeldModule& operator=(const HeldModule&) = delete;

  bool Loaded() const { return m_canUnloadNow != nullptr; }
  HRESULT CanUnloadNow() const { return m_canUnloadNow(); }

 private:
  HMODULE m_module;
  LPFNCANUNLOADNOW m_canUnloadNow = nullptr;
};

// Takes events until EC_COMPLETE; an abort or error event on the way is a failure.
bool WaitForComplete(IMediaEvent* events, const std::string& what) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompleteWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    LONG code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    const HRESULT hr = events->GetEvent(&code, &p1, &p2, 100);
    if (hr == E_ABORT) continue;  // nothing within the wait
    if (!CHECK_HR(hr)) return false;
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) return true;
    if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED ||
        code == EC_STREAM_ERROR_STILLPLAYING || code == EC_ERROR_STILLPLAYING) {
      return CHECK_MSG(false, what << ": event " << code << " with "
                                   << wintest::HrText(static_cast<HRESULT>(p1))
                                   << " instead of EC_COMPLETE");
    }
  }
  return CHECK_MSG(false, what << ": no EC_COMPLETE within " << kCompleteWaitMs << " ms");
}

// Takes every event waiting, so that the next wait sees only what comes after it.
void DrainEvents(IMediaEvent* events) {
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
}

Com<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  Com<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) return {};
  for (;;) {
    Com<IPin> pin;
    if (pins->Next(1, pin.Out(), nullptr) != S_OK) return {};
    PIN_DIRECTION found;
    if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
  }
}

// One graph with our filter at its head, loaded with one file.
struct Graph {
  Com<IGraphBuilder> builder;
  Com<IMediaControl> control;
  Com<IMediaEvent> events;
  Com<IMediaSeeking> seeking;
  Com<IBaseFilter> source;
  Com<IPin> output;

  // Creates the graph and the filter, loads the file and adds the filter.
  void Build(const WString& path) {
    REQUIRE(CHECK_HR(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, builder.OutVoid())));
    control = builder.As<IMediaControl>(IID_IMediaControl);
    events = builder.As<IMediaEvent>(IID_IMediaEvent);
    seeking = builder.As<IMediaSeeking>(IID_IMediaSeeking);
    REQUIRE(CHECK(control && events && seeking));
    REQUIRE(CHECK_HR(CoCreateInstance(registered::Clsid(), nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, source.OutVoid())));
    Com<IFileSourceFilter> file = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
    REQUIRE(CHECK(file));
    REQUIRE(CHECK_HR(file->Load(path.c_str(), nullptr)));
    REQUIRE(CHECK_HR(builder->AddFilter(source.Get(), WSTR("Norvane source"))));
    output = FirstPin(source.Get(), PINDIR_OUTPUT);
    REQUIRE(CHECK_MSG(output, "the loaded filter has no output pin"));
  }

  // Joins `sink` and connects our output to `input` directly, then takes the clock away.
  void Connect(IBaseFilter* sink, const WCHAR* name, IPin* input) {
    REQUIRE(CHECK_HR(builder->AddFilter(sink, name)));
    REQUIRE(CHECK_HR(builder->ConnectDirect(output.Get(), input, nullptr)));
    Com<IMediaFilter> timing = builder.As<IMediaFilter>(IID_IMediaFilter);
    REQUIRE(CHECK(timing));
    REQUIRE(CHECK_HR(timing->SetSyncSource(nullptr)));
  }

  void Run() {
    DrainEvents(events.Get());
    wintest::Progress("IMediaControl::Run");
    REQUIRE(CHECK(SUCCEEDED(control->Run())));
  }
  void Pause() {
    wintest::Progress("IMediaControl::Pause");
    REQUIRE(CHECK(SUCCEEDED(control->Pause())));
  }
  void Stop() {
    wintest::Progress("IMediaControl::Stop");
    REQUIRE(CHECK_HR(control->Stop()));
  }
  void ExpectState(FILTER_STATE expected) {
    wintest::Progress("IMediaControl::GetState");
    OAFilterState state = -1;
    CHECK_HR(control->GetState(5000, &state));
    CHECK_EQ(state, static_cast<OAFilterState>(expected));
  }
  void SeekTo(REFERENCE_TIME start) {
    wintest::Progress("IMediaSeeking::SetPositions to " + std::to_string(start));
    REQUIRE(CHECK_HR(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning)));
  }
  void WaitForComplete(const std::string& what) {
    wintest::Progress("waiting for EC_COMPLETE after " + what);
    REQUIRE(::WaitForComplete(events.Get(), what));
  }
  void CheckDuration(const ExpectedStream& stream) {
    LONGLONG duration = 0;
    CHECK_HR(seeking->GetDuration(&duration));
    CHECK_EQ(duration, stream.duration);
  }
};

struct Sample {
  const char* name;
  WString path;
  bool (*read)(const WString&, ExpectedStream*, std::string*);
  REFERENCE_TIME seekTo;  // a time inside the stream, away from frame boundaries
  bool adts;              // an ADTS stream, offered with a second type as well
};

void CheckConnectionType(IPin* input, const ExpectedStream& stream) {
  AM_MEDIA_TYPE type = {};
  REQUIRE(CHECK_HR(input->ConnectionMediaType(&type)));
  CHECK_EQ(type.majortype, MEDIATYPE_Audio);
  CHECK_EQ(type.subtype, stream.subtype);
  CHECK_EQ(type.formattype, FORMAT_WaveFormatEx);
  if (CHECK(type.cbFormat >= sizeof(WAVEFORMATEX) && type.pbFormat != nullptr)) {
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    CHECK_EQ(format->nChannels, stream.channels);
    CHECK_EQ(format->nSamplesPerSec, stream.sampleRate);
  }
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  if (type.pUnk != nullptr) type.pUnk->Release();
}

// Our filter into the recording sink: every frame, seeking, state cycles.
void CheckWithRecordingSink(const Sample& sample, const ExpectedStream& stream,
                            const HeldModule& module) {
  const std::string name = sample.name;
  Graph graph;
  Com<CGatedSink> sink(new CGatedSink());
  const bool built = wintest::RunStep(name + ": load, add and connect to the recording sink", [&] {
    graph.Build(sample.path);
    CHECK_HR_IS(module.CanUnloadNow(), S_FALSE);
    graph.Connect(sink.Get(), WSTR("recording sink"), sink->InputPin());
    CheckConnectionType(sink->InputPin(), stream);
  });
  if (!built) {
    wintest::SkipStep(name + ": streaming with the recording sink", "the graph could not be built");
    return;
  }

  wintest::RunStep(name + ": run to the end without a clock", [&] {
    graph.Run();
    graph.WaitForComplete("the first run");
    graph.ExpectState(State_Running);
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
  });

  wintest::RunStep(name + ": the graph reports the duration", [&] { graph.CheckDuration(stream); });

  // The graph itself seeks its sources to its current position when it stops, so every
  // step below sets the position it starts from while the graph is stopped, as a player
  // rewinding does.
  wintest::RunStep(name + ": seek while running", [&] {
    constexpr size_t kBeforeSeek = 10;
    sink->Clear();
    graph.SeekTo(0);
    sink->CloseGateAfter(kBeforeSeek);
    graph.Run();
    REQUIRE(CHECK_MSG(sink->WaitAtGate(kSinkWaitMs), "no delivery reached the gate"));
    graph.SeekTo(sample.seekTo);
    graph.WaitForComplete("the run after the seek");
    DeliveryCheck(sink->Records(), stream)
        .Segment(0)
        .Frames(0, kBeforeSeek)
        .Next(SinkRecord::Kind::BeginFlush)
        .Next(SinkRecord::Kind::EndFlush)
        .Segment(sample.seekTo)
        .Frames(stream.FrameAt(sample.seekTo))
        .Next(SinkRecord::Kind::EndOfStream)
        .End();
    graph.Stop();
  });

  wintest::RunStep(name + ": seek while stopped, then run", [&] {
    const REFERENCE_TIME start = sample.seekTo / 2;
    sink->Clear();
    graph.SeekTo(start);
    CHECK_EQ(sink->Records().size(), size_t{0});  // a stopped filter neither flushes nor starts
    graph.Run();
    graph.WaitForComplete("the run after the seek");
    DeliveryCheck(sink->Records(), stream)
        .Segment(start)
        .Frames(stream.FrameAt(start))
        .Next(SinkRecord::Kind::EndOfStream)
        .End();
    graph.Stop();
  });

  wintest::RunStep(name + ": pause from stopped, then run", [&] {
    sink->Clear();
    graph.SeekTo(0);
    graph.Pause();
    graph.ExpectState(State_Paused);
    graph.Run();
    graph.WaitForComplete("the run after a pause");
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
  });

  wintest::RunStep(name + ": pause and run again while frames are on their way", [&] {
    sink->Clear();
    graph.SeekTo(0);
    sink->CloseGateAfter(5);
    graph.Run();
    REQUIRE(CHECK_MSG(sink->WaitAtGate(kSinkWaitMs), "no delivery reached the gate"));
    for (int i = 0; i < 3; ++i) {
      graph.Pause();
      graph.ExpectState(State_Paused);
      graph.Run();
      graph.ExpectState(State_Running);
    }
    sink->OpenGate();
    graph.WaitForComplete("the run with pauses");
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
  });

  wintest::RunStep(name + ": stop while a delivery waits, then run again", [&] {
    sink->Clear();
    graph.SeekTo(0);
    sink->CloseGateAfter(5);
    graph.Run();
    REQUIRE(CHECK_MSG(sink->WaitAtGate(kSinkWaitMs), "no delivery reached the gate"));
    graph.Stop();
    graph.ExpectState(State_Stopped);
    DeliveryCheck(sink->Records(), stream).Segment(0).Frames(0, 5).End();
    sink->Clear();
    graph.SeekTo(0);
    graph.Run();
    graph.WaitForComplete("the run after the stop");
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
  });
}

// The types the output pin offers, in its order, each with a reference to free.
std::vector<AM_MEDIA_TYPE*> OfferedTypes(IPin* output) {
  std::vector<AM_MEDIA_TYPE*> types;
  Com<IEnumMediaTypes> list;
  if (!CHECK_HR(output->EnumMediaTypes(list.Out()))) return types;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    if (list->Next(1, &type, nullptr) != S_OK) break;
    types.push_back(type);
  }
  return types;
}

void FreeTypes(std::vector<AM_MEDIA_TYPE*>& types) {
  for (AM_MEDIA_TYPE* type : types) {
    if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    CoTaskMemFree(type);
  }
  types.clear();
}

// Each pin end reports the ADTS type as the agreed one: tag 0x1600 over a bare WAVEFORMATEX.
void CheckAdtsConnection(IPin* end, const ExpectedStream& stream) {
  AM_MEDIA_TYPE type = {};
  REQUIRE(CHECK_HR(end->ConnectionMediaType(&type)));
  CHECK_EQ(type.majortype, MEDIATYPE_Audio);
  CHECK_EQ(type.subtype, registered::kAdtsAacSubtype);
  CHECK_EQ(type.formattype, FORMAT_WaveFormatEx);
  if (CHECK_EQ(type.cbFormat, ULONG{sizeof(WAVEFORMATEX)}) && CHECK(type.pbFormat != nullptr)) {
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    CHECK_EQ(format->wFormatTag, WORD{0x1600});
    CHECK_EQ(format->nChannels, stream.channels);
    CHECK_EQ(format->nSamplesPerSec, stream.sampleRate);
    CHECK_EQ(format->cbSize, WORD{0});
    // The file's bytes over its playing time, within a few percent: the stream has no tags.
    const double rate = static_cast<double>(stream.file.size()) * 1e7 / stream.duration;
    CHECK_MSG(format->nAvgBytesPerSec > rate * 0.97 && format->nAvgBytesPerSec < rate * 1.03,
              "nAvgBytesPerSec " << format->nAvgBytesPerSec << ", the file gives " << rate);
  }
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  if (type.pUnk != nullptr) type.pUnk->Release();
}

// An ADTS stream into a sink that takes only the second type, as a decoder of that subtype
// does: the pin offers both types in order, connects with the second, and delivers the same
// whole frames, header included, straight from the file.
void CheckWithAdtsOnlySink(const Sample& sample, const ExpectedStream& stream) {
  const std::string name = sample.name;
  wintest::RunStep(name + ": the pin offers the configuration type, then the ADTS type", [&] {
    Graph graph;
    graph.Build(sample.path);
    std::vector<AM_MEDIA_TYPE*> types = OfferedTypes(graph.output.Get());
    if (CHECK_EQ(types.size(), size_t{2})) {
      CHECK_EQ(types[0]->subtype, registered::kAacSubtype);
      CHECK_EQ(types[1]->subtype, registered::kAdtsAacSubtype);
      for (AM_MEDIA_TYPE* type : types) CHECK_HR(graph.output->QueryAccept(type));
    }
    FreeTypes(types);
  });

  AM_MEDIA_TYPE adts = {};
  adts.majortype = MEDIATYPE_Audio;
  adts.subtype = registered::kAdtsAacSubtype;
  adts.formattype = FORMAT_WaveFormatEx;
  Graph graph;
  Com<CGatedSink> sink(new CGatedSink(&adts));
  const bool built = wintest::RunStep(name + ": connect to a sink that takes only the ADTS type", [&] {
    graph.Build(sample.path);
    graph.Connect(sink.Get(), WSTR("ADTS sink"), sink->InputPin());
    CheckAdtsConnection(graph.output.Get(), stream);
    CheckAdtsConnection(sink->InputPin(), stream);
  });
  if (!built) {
    wintest::SkipStep(name + ": whole ADTS frames into the ADTS sink", "the graph could not be built");
    return;
  }
  wintest::RunStep(name + ": whole ADTS frames into the ADTS sink, from the start and after a seek",
                   [&] {
    graph.Run();
    graph.WaitForComplete("the run into the ADTS sink");
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
    sink->Clear();
    graph.SeekTo(sample.seekTo);
    graph.Run();
    graph.WaitForComplete("the run after the seek");
    DeliveryCheck(sink->Records(), stream)
        .Segment(sample.seekTo)
        .Frames(stream.FrameAt(sample.seekTo))
        .Next(SinkRecord::Kind::EndOfStream)
        .End();
    graph.Stop();
  });
}

// Our filter into the system's Null Renderer: a peer that none of our code stands behind.
void CheckWithNullRenderer(const Sample& sample, const ExpectedStream& stream) {
  wintest::RunStep(std::string(sample.name) + ": into the system's Null Renderer", [&] {
    Graph graph;
    graph.Build(sample.path);
    Com<IBaseFilter> renderer;
    REQUIRE(CHECK_HR(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      renderer.OutVoid())));
    Com<IPin> input = FirstPin(renderer.Get(), PINDIR_INPUT);
    REQUIRE(CHECK_MSG(input, "the Null Renderer has no input pin"));
    graph.Connect(renderer.Get(), WSTR("null renderer"), input.Get());
    graph.CheckDuration(stream);
    // At its end of stream the renderer takes our stop position as the graph's position.
    const auto runsToTheEnd = [&](const char* what) {
      graph.WaitForComplete(what);
      LONGLONG position = -1;
      CHECK_HR(graph.seeking->GetCurrentPosition(&position));
      CHECK_MSG(position == stream.duration, what << ": the graph's position is " << position
                                                  << " at the end, expected " << stream.duration);
    };
    graph.Run();
    runsToTheEnd("the first run");
    graph.Stop();
    graph.SeekTo(0);
    graph.Pause();
    graph.Run();
    runsToTheEnd("the run after stop and pause");
    // A player that plays on from another place once the end came.
    graph.SeekTo(sample.seekTo);
    runsToTheEnd("the run after the seek");
    graph.Stop();
  });
}

// A recorder holds its file open for writing and shares it for reading only while it records;
// the filter must still load it, and play what it holds.
void CheckFileHeldForWriting(const Sample& sample, const ExpectedStream& stream) {
  wintest::RunStep(std::string(sample.name) + ": a file another handle holds for writing", [&] {
    HANDLE recorder = CreateFileW(sample.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    REQUIRE(CHECK_MSG(recorder != INVALID_HANDLE_VALUE, "the file cannot be held for writing"));
    struct Held {
      HANDLE handle;
      ~Held() { CloseHandle(handle); }
    } held{recorder};
    Graph graph;
    Com<CGatedSink> sink(new CGatedSink());
    graph.Build(sample.path);
    graph.Connect(sink.Get(), WSTR("recording sink"), sink->InputPin());
    graph.Run();
    graph.WaitForComplete("the run of the held file");
    DeliveryCheck(sink->Records(), stream).WholeStream();
    graph.Stop();
  });
}

std::vector<Sample> Samples(const GraphInputs& inputs) {
  return {
      {"AMR", inputs.amrPath, ReadAmrStream, 30100000, false},      // inside frame 150
      {"AAC", inputs.aacPath, ReadAdtsStream, 20000000, true},      // inside frame 86
      {"AMR-WB", inputs.awbPath, ReadAmrWbStream, 21100000, false},  // inside frame 105
  };
}

bool ReadSample(const Sample& sample, ExpectedStream* stream) {
  std::string error;
  return wintest::RunStep(std::string(sample.name) + ": read the sample file", [&] {
    REQUIRE(CHECK_MSG(sample.read(sample.path, stream, &error), error));
  });
}

void CheckSeekDuringEndOfStream(const Sample& sample, const ExpectedStream& stream) {
  wintest::RunStep(
      std::string(sample.name) + ": seek while the renderer is in its end of stream", [&] {
        Graph graph;
        Com<CGatedSink> sink(new CGatedSink());
        graph.Build(sample.path);
        graph.Connect(sink.Get(), WSTR("recording sink"), sink->InputPin());
        sink->HoldEndOfStreamUntilFlush();
        graph.Run();
        REQUIRE(CHECK_MSG(sink->WaitForHeldEndOfStream(kSinkWaitMs), "no end of stream arrived"));
        graph.SeekTo(sample.seekTo);
        graph.WaitForComplete("the run after the seek");
        LONGLONG stop = -1;
    CHECK_HR(sink->HeldEndOfStreamQuery(&stop));
    CHECK_EQ(stop, stream.duration);
        DeliveryCheck(sink->Records(), stream)
            .Segment(0)
            .Frames(0)
            .Next(SinkRecord::Kind::EndOfStream)
            .Next(SinkRecord::Kind::BeginFlush)
            .Next(SinkRecord::Kind::EndFlush)
            .Segment(sample.seekTo)
            .Frames(stream.FrameAt(sample.seekTo))
            .Next(SinkRecord::Kind::EndOfStream)
            .End();
        graph.Stop();
      });
}

}  // namespace

void CheckGraphs(const GraphInputs& inputs) {
  HeldModule module(inputs.dllPath);
  if (!wintest::RunStep("the module loads and exports DllCanUnloadNow",
                        [&] { REQUIRE(CHECK(module.Loaded())); })) {
    return;
  }
  for (const Sample& sample : Samples(inputs)) {
    ExpectedStream stream;
    if (!ReadSample(sample, &stream)) continue;
    CheckWithRecordingSink(sample, stream, module);
    CheckWithNullRenderer(sample, stream);
    CheckFileHeldForWriting(sample, stream);
    if (sample.adts) CheckWithAdtsOnlySink(sample, stream);
  }
  wintest::RunStep("everything released: no object of ours is left and the module may unload", [&] {
    CHECK_EQ(CBaseObject::ObjectsActive(), LONG{0});  // the test's own sinks
    CHECK_HR(module.CanUnloadNow());
  });
}

void CheckSeekDuringEndOfStream(const GraphInputs& inputs) {
  for (const Sample& sample : Samples(inputs)) {
    ExpectedStream stream;
    if (ReadSample(sample, &stream)) CheckSeekDuringEndOfStream(sample, stream);
  }
}
