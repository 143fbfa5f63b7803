// norvane register, registry, render and unregister against a registry file of the test's
// own: the round trip a user makes, and render before anything is registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

constexpr const char* kFilterClass = "{97CBB871-44C4-4B07-828B-313D15450FDF}";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ModulePath() {
  return std::filesystem::path(NORVANE_MODULE_PATH).lexically_normal().string();
}

class RegistrationTest : public ::testing::Test {
 protected:
  ToolRun Tool(const std::vector<std::string>& args) { return RunTool(args, options_); }

  ScratchFolder scratch_;
  std::string registry_ = scratch_.File("registry.json");
  ToolOptions options_{registry_};
};

TEST_F(RegistrationTest, RegisterShowRenderUnregister) {
  const ToolRun before = Tool({"registry"});
  ASSERT_EQ(before.exitStatus, 0) << before.Describe();
  EXPECT_TRUE(Contains(before.out, "registry: " + registry_)) << before.out;
  EXPECT_TRUE(Contains(before.out, "the filter is not registered")) << before.out;

  const ToolRun registered = Tool({"register"});
  ASSERT_EQ(registered.exitStatus, 0) << registered.Describe();
  EXPECT_EQ(registered.out,
            "registered " + ModulePath() + "\n  in registry " + registry_ + "\n");
  EXPECT_EQ(registered.err, "");

  const ToolRun shown = Tool({"registry"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.Describe();
  const std::string filter = kFilterClass;
  const std::vector<std::string> expected = {
      "  Media Type\\Extensions\\.amr\n    Source Filter = " + filter + "\n",
      "  Media Type\\Extensions\\.awb\n    Source Filter = " + filter + "\n",
      "  Media Type\\Extensions\\.aac\n    Source Filter = " + filter + "\n",
      "  CLSID\\" + filter + "\n",
      "  CLSID\\" + filter + "\\InprocServer32\n    (default) = " + ModulePath() + "\n",
      "  CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + filter,
      "FilterData = merit=0x",
      "the filter is registered\n"};
  for (const std::string& line : expected) {
    EXPECT_TRUE(Contains(shown.out, line)) << "missing: " << line << "\nin:\n" << shown.out;
  }

  // Through the registry, as a graph builder goes: extension, class, server, module.
  const ToolRun rendered = Tool({"render", SourcePath("samples/speech.amr")});
  ASSERT_EQ(rendered.exitStatus, 0) << rendered.Describe();
  EXPECT_EQ(rendered.err, "");
  EXPECT_TRUE(Contains(rendered.out, "frames:         284\n")) << rendered.out;
  EXPECT_TRUE(Contains(rendered.out, "bytes:          9088\n")) << rendered.out;
  EXPECT_TRUE(Contains(rendered.out, "media duration: 0:00:05.680\n")) << rendered.out;
  EXPECT_TRUE(Contains(rendered.out, "wall time:      ")) << rendered.out;
  EXPECT_TRUE(Contains(rendered.out, "x real time\n")) << rendered.out;
  EXPECT_FALSE(Contains(rendered.out, "\r")) << "no progress bar into a pipe";
  // A wideband file finds the filter through its own extension.
  const ToolRun wideband = Tool({"render", SourcePath("tests/data/amrwb_6600.awb")});
  ASSERT_EQ(wideband.exitStatus, 0) << wideband.Describe();
  EXPECT_TRUE(Contains(wideband.out, "frames:         100\n")) << wideband.out;
  EXPECT_TRUE(Contains(wideband.out, "bytes:          1800\n")) << wideband.out;

  // info now creates the filter through COM; it tells the same.
  const ToolRun info = Tool({"info", "--json", SourcePath("samples/stereo.aac")});
  ASSERT_EQ(info.exitStatus, 0) << info.Describe();
  EXPECT_EQ(info.JsonLines().at(0)["format"], "AAC");

  const ToolRun unregistered = Tool({"unregister"});
  ASSERT_EQ(unregistered.exitStatus, 0) << unregistered.Describe();
  EXPECT_EQ(unregistered.out,
            "unregistered " + ModulePath() + "\n  in registry " + registry_ + "\n");
  const ToolRun after = Tool({"registry"});
  EXPECT_TRUE(Contains(after.out, "the filter is not registered")) << after.out;
  EXPECT_FALSE(Contains(after.out, "Source Filter")) << after.out;
  for (const char* sample : {"samples/speech.amr", "tests/data/amrwb_6600.awb"}) {
    const ToolRun refused = Tool({"render", SourcePath(sample)});
    EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
  }
}

TEST_F(RegistrationTest, RenderWithoutRegistrationSaysHowToRegister) {
  for (const char* sample : {"samples/speech.amr", "samples/stereo.aac"}) {
    const ToolRun run = Tool({"render", SourcePath(sample)});
    EXPECT_EQ(run.exitStatus, 1) << run.Describe();
    EXPECT_EQ(run.out, "");
    const std::string extension = std::filesystem::path(sample).extension().string();
    EXPECT_EQ(run.err, "norvane: no source filter is registered for " + extension +
                           " files in " + registry_ +
                           "; register the filter first with: norvane --registry " + registry_ +
                           " register [MODULE]\n");
  }
  // Nothing was written by looking.
  EXPECT_FALSE(std::filesystem::exists(registry_) &&
               Contains(ReadFile(registry_), kFilterClass));
}

TEST_F(RegistrationTest, RenderRefusesWhatTheRegistryCannotPlay) {
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  struct Case {
    std::string file;
    std::string message;
  };
  const std::string wav = scratch_.Write("tone.wav", "RIFF....WAVE");
  const std::string bare = scratch_.Write("speech", ReadFile(SourcePath("samples/speech.amr")));
  const std::string text = scratch_.Write("notes.amr", "not frames\n");
  const std::vector<Case> cases = {
      {wav, "norvane: no source filter is registered for .wav files in " + registry_},
      {bare, "norvane: " + bare + ": the file name has no extension"},
      {text, "norvane: " + text + ": not an AMR or AAC file\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool({"render", c.file});
    EXPECT_EQ(run.exitStatus, 1) << c.file << ": " << run.Describe();
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
  }
  // A file of either kind, whatever the case of its extension, finds the filter.
  const std::string upper =
      scratch_.Write("SPEECH.AMR", ReadFile(SourcePath("samples/speech.amr")));
  const ToolRun run = Tool({"render", upper});
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
}

TEST_F(RegistrationTest, ProgressLineOnlyOnATerminal) {
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  ToolOptions terminal = options_;
  terminal.errTerminal = true;
  const std::string file = SourcePath("samples/stereo.aac");
  const ToolRun run = RunTool({"render", file}, terminal);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  // Rewritten in place on standard error: where it stands, the duration, the speed.
  EXPECT_TRUE(Contains(run.err, "\r0:00:04 / 0:00:04  ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "x ")) << run.err;
  EXPECT_TRUE(Contains(run.out, "frames:         174")) << run.out;
  EXPECT_FALSE(Contains(run.out, "\r")) << run.out;

  // None with --json, nor when standard error is not a terminal.
  const ToolRun json = RunTool({"render", "--json", file}, terminal);
  ASSERT_EQ(json.exitStatus, 0) << json.Describe();
  EXPECT_EQ(json.err, "");
  ToolOptions outOnly = options_;
  outOnly.terminal = true;
  const ToolRun piped = RunTool({"render", file}, outOnly);
  ASSERT_EQ(piped.exitStatus, 0) << piped.Describe();
  EXPECT_EQ(piped.err, "");
}

TEST_F(RegistrationTest, RenderJsonGivesTheFigures) {
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  const std::string file = SourcePath("samples/speech.amr");
  // As fast as it can, then through the clock at 20 times real time (0.3 s of wall time).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "--json", file},
        std::vector<std::string>{"render", "--json", "--speed", "20", file}}) {
    const ToolRun run = Tool(args);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    const std::vector<nlohmann::json> values = run.JsonLines();
    ASSERT_EQ(values.size(), 1u) << run.out;
    const nlohmann::json& v = values[0];
    EXPECT_EQ(v["frames"], 284);
    EXPECT_EQ(v["bytes"], 9088);
    EXPECT_GT(v["wallSeconds"].get<double>(), 0.0);
    EXPECT_GT(v["peakRssBytes"].get<long long>(), 0);
    // Alive at once: at least the one sample delivered, at most the whole file.
    EXPECT_GE(v["maxSamplesHeld"].get<long>(), 1);
    EXPECT_LE(v["maxSamplesHeld"].get<long>(), 284);
    EXPECT_FALSE(v.contains("seekLatencyMs"));
    // Load, then the first sample after it; the duration the filter gives at the end.
    EXPECT_GE(v["loadSeconds"].get<double>(), 0.0);
    EXPECT_GE(v["firstSampleSeconds"].get<double>(), v["loadSeconds"].get<double>());
    EXPECT_EQ(v["duration"], 284 * 200000LL);
    EXPECT_EQ(v["lengthChanges"], 0);
  }
}

TEST_F(RegistrationTest, RenderForAWhileStopsBeforeTheEnd) {
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  // 5.68 s of speech played in real time, stopped after a tenth of a second: the renderer
  // cannot have had the whole file, whatever the machine's speed.
  const ToolRun run = Tool({"render", "--json", "--speed", "1", "--for", "0.1",
                            SourcePath("samples/speech.amr")});
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const std::vector<nlohmann::json> values = run.JsonLines();
  ASSERT_EQ(values.size(), 1u) << run.out;
  EXPECT_LT(values[0]["frames"].get<long>(), 284);
  EXPECT_EQ(values[0]["duration"], 284 * 200000LL);
  EXPECT_EQ(Tool({"render", "--for", "0", SourcePath("samples/speech.amr")}).exitStatus, 2);
}

TEST_F(RegistrationTest, RenderSeekingWhilePlayingTimesEachSeek) {
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  const ToolRun run = Tool({"render", "--json", "--speed", "1", "--seek-every", "0.02",
                            SourcePath("samples/speech.amr")});
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const std::vector<nlohmann::json> values = run.JsonLines();
  ASSERT_EQ(values.size(), 1u) << run.out;
  const nlohmann::json& latencies = values[0]["seekLatencyMs"];
  ASSERT_TRUE(latencies.is_array());
  EXPECT_EQ(latencies.size(), 50u);
  for (const nlohmann::json& ms : latencies) EXPECT_GE(ms.get<double>(), 0.0);
}

TEST_F(RegistrationTest, RegistryOptionWinsOverTheEnvironment) {
  const std::string chosen = scratch_.File("chosen.json");
  // Before the command and after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--registry", chosen, "register"},
        std::vector<std::string>{"registry", "--registry", chosen}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.Describe();
    EXPECT_TRUE(Contains(run.out, chosen)) << run.out;
  }
  EXPECT_TRUE(Contains(Tool({"registry", "--registry", chosen}).out, "the filter is registered"));
  EXPECT_TRUE(Contains(Tool({"registry"}).out, "the filter is not registered"));
}

// A module in a folder whose name is not UTF-8 registers its exact path: COM finds it again
// through the registry, and the registry command shows the stray byte escaped.
TEST_F(RegistrationTest, AModuleUnderANameThatIsNotUtf8IsRegisteredExactly) {
  const std::filesystem::path folder = scratch_.Path() / "caf\xE9";
  std::filesystem::create_directory(folder);
  const std::string module = (folder / "libnorvane.so").string();
  std::filesystem::copy_file(NORVANE_MODULE_PATH, module);
  const std::string shown = scratch_.Path().string() + "/caf\\xE9/libnorvane.so";

  const ToolRun registered = Tool({"register", module});
  ASSERT_EQ(registered.exitStatus, 0) << registered.Describe();
  EXPECT_EQ(registered.out, "registered " + shown + "\n  in registry " + registry_ + "\n");
  const ToolRun shownKeys = Tool({"registry"});
  EXPECT_TRUE(Contains(shownKeys.out, "InprocServer32\n    (default) = " + shown + "\n"))
      << shownKeys.out;
  const ToolRun info = Tool({"info", SourcePath("samples/speech.amr")});
  EXPECT_EQ(info.exitStatus, 0) << info.Describe();
  EXPECT_TRUE(Contains(info.out, "format:        AMR\n")) << info.out;
}

// A build tree moved or deleted after registering: the registry names a module that is gone.
TEST_F(RegistrationTest, AModuleGoneSinceRegistrationIsReported) {
  const std::string copy = scratch_.File("libnorvane_copy.so");
  std::filesystem::copy_file(NORVANE_MODULE_PATH, copy);
  ASSERT_EQ(Tool({"register", copy}).exitStatus, 0);
  std::filesystem::remove(copy);

  const std::string speech = SourcePath("samples/speech.amr");
  for (const char* command : {"info", "render"}) {
    const ToolRun run = Tool({command, speech});
    EXPECT_EQ(run.exitStatus, 1) << command << ": " << run.Describe();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("norvane: the registered filter class " + std::string(kFilterClass) +
                                " could not be created: 0x",
                            0),
              0u)
        << run.err;
  }
  // A module named on the command line does not need the registry.
  const ToolRun direct = Tool({"info", "--module", NORVANE_MODULE_PATH, speech});
  EXPECT_EQ(direct.exitStatus, 0) << direct.Describe();
}

TEST_F(RegistrationTest, RegisterFailuresAreReported) {
  const std::string missing = scratch_.File("libmissing.so");
  const ToolRun absent = Tool({"register", missing});
  EXPECT_EQ(absent.exitStatus, 1) << absent.Describe();
  EXPECT_EQ(absent.err, "norvane: module " + missing + ": not found\n");

  // A registry file that cannot be written, not even by root.
  ToolOptions locked = options_;
  locked.registry = "/proc/norvane-registry.json";
  const ToolRun denied = RunTool({"register"}, locked);
  EXPECT_EQ(denied.exitStatus, 1) << denied.Describe();
  EXPECT_TRUE(Contains(denied.err, "DllRegisterServer failed: 0x")) << denied.err;
  EXPECT_EQ(denied.out, "");

  // A damaged registry file: no crash, a message, nothing overwritten.
  const std::string damaged = scratch_.Write("damaged.json", "{ not json");
  ToolOptions broken = options_;
  broken.registry = damaged;
  for (const char* command : {"register", "registry"}) {
    const ToolRun run = RunTool({command}, broken);
    EXPECT_EQ(run.exitStatus, 1) << command << ": " << run.Describe();
    EXPECT_TRUE(Contains(run.err, "damaged")) << run.err;
  }
  EXPECT_EQ(ReadFile(damaged), "{ not json");
}

// A damaged registry file: every command that reads the registry says so, with the file's
// path and how to repair it, and leaves the file as it is.
TEST_F(RegistrationTest, ADamagedRegistryIsReportedByEveryCommand) {
  const std::string damaged = scratch_.Write("damaged.json", "{\"version\": 1, \"roots\": [");
  ToolOptions broken = options_;
  broken.registry = damaged;
  const std::string speech = SourcePath("samples/speech.amr");
  const std::string said = "the registry file " + damaged +
                           " is damaged (0x800703F7 ERROR_REGISTRY_CORRUPT: the registry file "
                           "is damaged); to repair it, move it aside or delete it, then register "
                           "again with: norvane --registry " + damaged + " register [MODULE]\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", speech}, std::vector<std::string>{"frames", speech},
        std::vector<std::string>{"extract", speech, "-o", scratch_.File("out.amr")},
        std::vector<std::string>{"render", speech}, std::vector<std::string>{"register"},
        std::vector<std::string>{"unregister"}, std::vector<std::string>{"registry"}}) {
    const ToolRun run = RunTool(args, broken);
    EXPECT_EQ(run.exitStatus, 1) << args[0] << ": " << run.Describe();
    EXPECT_EQ(run.err.rfind("norvane: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.size() > said.size() &&
                run.err.compare(run.err.size() - said.size(), said.size(), said) == 0)
        << args[0] << ": " << run.err;
  }
  EXPECT_EQ(ReadFile(damaged), "{\"version\": 1, \"roots\": [");
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("out.amr")));
}

// Registering and unregistering in several processes at once: any of them may fail, but each
// failure names its code in words, and the registry file stays one the tool can read.
TEST_F(RegistrationTest, ConcurrentRegistrationsFailInWordsAndKeepTheFileValid) {
  const std::regex named("0x[0-9A-F]{8} [A-Z][A-Z0-9_]+: [a-z]");
  constexpr int kRounds = 3;
  constexpr int kProcesses = 8;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ToolRun> runs(kProcesses);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProcesses; ++i) {
      threads.emplace_back([&, i] {
        runs[i] = RunTool({i % 2 == 0 ? "register" : "unregister"}, options_);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const ToolRun& run : runs) {
      if (run.exitStatus == 0) continue;
      ++failures;
      EXPECT_EQ(run.exitStatus, 1) << run.Describe();
      EXPECT_TRUE(std::regex_search(run.err, named)) << run.err;
      EXPECT_EQ(run.err.find("does not know"), std::string::npos) << run.err;
    }
    const ToolRun shown = Tool({"registry"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.Describe();
  }
  ASSERT_EQ(Tool({"register"}).exitStatus, 0);
  EXPECT_TRUE(Contains(Tool({"registry"}).out, "the filter is registered\n"));
  RecordProperty("failedRuns", failures);
}

}  // namespace
