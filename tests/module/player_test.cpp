// What a player does with the module: register it, find the source filter for a file through
// its extension, create it through COM, load the file, connect, stream to the end, let go of
// everything, and see the module unloaded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "filter/audio_stream_info.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/gated_sink.h"
#include "platform/graph/recording_sink.h"
#include "tests/integration/expected_stream.h"
#include "tests/module/module_fixture.h"
#include "tests/platform_dshow_module/registry_probe.h"

namespace {

using module_test::ModuleIsLoaded;

constexpr DWORD kWaitMs = 60000;

// Registers the module as a registration tool does: load, DllRegisterServer, unload.
HRESULT RegisterLikeATool() {
  HMODULE module = LoadLibraryW(norvane::test::Wide(module_test::ModulePath()).c_str());
  if (module == nullptr) return E_FAIL;
  auto registerServer = reinterpret_cast<LPFNCANUNLOADNOW>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
  const HRESULT hr = registerServer != nullptr ? registerServer() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

// The class registered as the source filter of files with `path`'s extension.
std::optional<CLSID> SourceFilterFor(const std::filesystem::path& path) {
  const std::optional<std::u16string> text = probe::Value(
      u"Media Type\\Extensions\\" + path.extension().u16string(), WSTR("Source Filter"));
  CLSID clsid = GUID_NULL;
  if (!text || FAILED(CLSIDFromString(text->c_str(), &clsid))) return std::nullopt;
  return clsid;
}

class PlayerTest : public norvane::test::RegistryTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ModuleIsLoaded());
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(PlayerTest, APlayerFindsTheFilterByExtensionStreamsTheFileAndTheModuleUnloads) {
  ASSERT_EQ(RegisterLikeATool(), S_OK);
  ASSERT_FALSE(ModuleIsLoaded());

  struct Case {
    const char* file;
    LONG isAac;
  };
  for (const Case& c : {Case{"aac_lc_44100_stereo.aac", 1}, Case{"amrnb_12200_dtx.amr", 0}}) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = testing_support::DataFile(c.file);
    const std::optional<CLSID> clsid = SourceFilterFor(path);
    ASSERT_TRUE(clsid.has_value());
    EXPECT_EQ(*clsid, CLSID_NorvaneAudioSource);

    IBaseFilter* source = nullptr;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&source)),
              S_OK);
    EXPECT_TRUE(ModuleIsLoaded());
    IFileSourceFilter* file = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)),
              S_OK);
    ASSERT_EQ(file->Load(path.u16string().c_str(), nullptr), S_OK);
    file->Release();
    IAudioStreamInfo* info = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IAudioStreamInfo, reinterpret_cast<void**>(&info)), S_OK);
    AudioStreamInfo figures = {-1, 0};
    EXPECT_EQ(info->GetStreamInfo(&figures), S_OK);
    EXPECT_EQ(figures.isAac, c.isAac);
    info->Release();

    {
      CFilterGraph graph;
      HRESULT hr = S_OK;
      CRecordingSink* sink = new CRecordingSink(nullptr, &hr);
      sink->AddRef();
      ASSERT_EQ(hr, S_OK);
      ASSERT_EQ(graph.AddFilter(source, WSTR("source")), S_OK);
      ASSERT_EQ(graph.AddFilter(sink, WSTR("renderer")), S_OK);
      ASSERT_EQ(graph.ConnectFilters(source, sink), S_OK);
      ASSERT_EQ(graph.Run(), S_OK);
      EXPECT_TRUE(sink->WaitForEndOfStream(kWaitMs));
      EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
      EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), stream_test::FromFile(path), 0, 0, 0));
      EXPECT_EQ(graph.Stop(), S_OK);
      sink->Release();
    }

    // A module with a live object stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleIsLoaded());
    EXPECT_EQ(source->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleIsLoaded()) << "the module stays loaded with nothing of it alive";
  }
}

// A player that stops the source on its own while its renderer still plays a batch, then lets
// go of the source: the stop returns at once, the module stays loaded while the output
// queue's thread completes that batch (it runs the module's code), and unloads once it has.
TEST_F(PlayerTest, TheModuleStaysLoadedWhileAStoppedSourcesLastBatchIsStillBeingPlayed) {
  ASSERT_EQ(RegisterLikeATool(), S_OK);
  const std::filesystem::path path = testing_support::DataFile("aac_lc_44100_stereo.aac");
  IBaseFilter* source = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NorvaneAudioSource, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IBaseFilter, reinterpret_cast<void**>(&source)),
            S_OK);
  IFileSourceFilter* file = nullptr;
  ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
  ASSERT_EQ(file->Load(path.u16string().c_str(), nullptr), S_OK);
  file->Release();

  CFilterGraph graph;
  HRESULT hr = S_OK;
  CGatedSink* sink = new CGatedSink(nullptr, &hr);
  sink->AddRef();
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(graph.AddFilter(source, WSTR("source")), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, WSTR("renderer")), S_OK);
  ASSERT_EQ(graph.ConnectFilters(source, sink), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForHeldUp(1, kWaitMs));

  std::future<HRESULT> stopped = std::async(std::launch::async, [source] { return source->Stop(); });
  const bool returned = stopped.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  if (!returned) sink->Open();
  ASSERT_TRUE(returned) << "the source's Stop waited for the renderer";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(sink->HeldUp(), 1);

  // The renderer keeps the batch through its own stop; the player lets go of the source.
  sink->HoldThroughStop(true);
  ASSERT_EQ(graph.Stop(), S_OK);
  ASSERT_EQ(graph.RemoveFilter(source), S_OK);
  EXPECT_EQ(source->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleIsLoaded()) << "unloaded while its thread still delivers";

  sink->Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    CoFreeUnusedLibraries();
    if (!ModuleIsLoaded() || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(ModuleIsLoaded()) << "the module stays loaded once its thread has ended";
  ASSERT_EQ(graph.RemoveFilter(sink), S_OK);
  sink->Release();
}

}  // namespace
