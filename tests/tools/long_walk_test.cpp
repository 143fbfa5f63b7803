// info and render on a file whose walk is likely to outlast Load: hours of a real DTX
// recording's silence, then its speech. What Load's part of the walk measures is the silence
// alone, so estimates from it are far from the file's true duration and bit rate; the figures
// printed must be the exact ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

constexpr long long kFrameUnits = 200000;  // every AMR frame lasts 20 ms

// The frames of a real DTX recording made by ffmpeg's AMR encoder: `speech`, its 12.2 kbit/s
// frames; `silence`, one comfort-noise frame and the seven "no data" frames after it (160 ms).
struct DtxFrames {
  std::string speech;
  long long speechFrames = 0;
  std::string silence;
};

DtxFrames ReadDtxFrames() {
  static const unsigned kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  const std::string file = ReadFile(SourcePath("tests/data/amrnb_12200_dtx.amr"));
  std::vector<std::pair<unsigned, std::string>> frames;  // (type, bytes)
  for (size_t at = std::string(kAmrMagic).size(); at < file.size();) {
    const unsigned type = (static_cast<unsigned char>(file[at]) >> 3) & 15;
    const size_t length = 1 + kBytes[type];
    frames.emplace_back(type, file.substr(at, length));
    at += length;
  }
  DtxFrames dtx;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].first == 7) {
      dtx.speech += frames[i].second;
      ++dtx.speechFrames;
    }
    if (dtx.silence.empty() && frames[i].first == 8 && i + 8 <= frames.size()) {
      std::string group = frames[i].second;
      for (size_t j = i + 1; j < i + 8 && frames[j].first == 15; ++j) group += frames[j].second;
      if (group.size() == 6 + 7) dtx.silence = group;
    }
  }
  return dtx;
}

struct LongRecording {
  std::string path;
  long long duration = 0;  // in 100 ns units
};

// About 80 hours of silence (14 million frames of one or six bytes, which make the walk long:
// longer than Load even in an optimised build), then eleven minutes of speech: 24 MB.
LongRecording MakeLongRecording(const ScratchFolder& scratch, const std::string& name) {
  const DtxFrames dtx = ReadDtxFrames();
  EXPECT_FALSE(dtx.silence.empty());
  EXPECT_GT(dtx.speechFrames, 0);
  constexpr long long kSilences = 1800000;
  constexpr long long kSpeeches = 100;
  std::string bytes = kAmrMagic;
  bytes.reserve(bytes.size() + kSilences * dtx.silence.size() + kSpeeches * dtx.speech.size());
  for (long long i = 0; i < kSilences; ++i) bytes += dtx.silence;
  for (long long i = 0; i < kSpeeches; ++i) bytes += dtx.speech;
  return {scratch.Write(name, bytes), (kSilences * 8 + kSpeeches * dtx.speechFrames) * kFrameUnits};
}

class LongWalkTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
  LongRecording recording_ = MakeLongRecording(scratch_, "long_silence.amr");
};

TEST_F(LongWalkTest, InfoPrintsTheExactFigures) {
  const ToolRun json = RunTool({"info", "--json", recording_.path}, options_);
  ASSERT_EQ(json.exitStatus, 0) << json.Describe();
  const nlohmann::json info = json.JsonLines().at(0);
  EXPECT_EQ(info["duration"], recording_.duration);
  // The mode of the speech, which only the end of the walk finds.
  EXPECT_EQ(info["bitRate"], 12200);
  ASSERT_TRUE(info["walkSeconds"].is_number()) << info;
  EXPECT_GE(info["walkSeconds"].get<double>(), 0.0);

  const ToolRun text = RunTool({"info", recording_.path}, options_);
  ASSERT_EQ(text.exitStatus, 0) << text.Describe();
  EXPECT_EQ(text.Field("duration").substr(text.Field("duration").find('(')),
            "(" + std::to_string(recording_.duration) + " x 100 ns)");
  EXPECT_EQ(text.Field("bit rate"), "12200 bit/s");
}

// Whether or not the walk ended within the run, what render tells of it agrees with itself:
// an exact duration at Load comes without a length change, one that came later with exactly
// one, and the duration at the end is the true one once it was exact.
TEST_F(LongWalkTest, RenderTellsWhenTheDurationBecameExact) {
  ASSERT_EQ(RunTool({"register"}, options_).exitStatus, 0);
  const std::string speech = SourcePath("samples/speech.amr");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "--json", "--speed", "1", "--for", "1",
                                 recording_.path},
        std::vector<std::string>{"render", "--json", speech}}) {
    SCOPED_TRACE(args.back());
    const ToolRun run = RunTool(args, options_);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    const nlohmann::json v = run.JsonLines().at(0);
    ASSERT_TRUE(v.contains("durationExactSeconds")) << v;
    const nlohmann::json& exact = v["durationExactSeconds"];
    const long long truth = args.back() == speech ? 284 * kFrameUnits : recording_.duration;
    if (exact.is_null()) {
      EXPECT_EQ(v["lengthChanges"], 0);
      continue;
    }
    ASSERT_TRUE(exact.is_number()) << v;
    EXPECT_GE(exact.get<double>(), 0.0);
    EXPECT_EQ(v["lengthChanges"], exact.get<double>() == 0.0 ? 0 : 1) << v;
    EXPECT_EQ(v["duration"], truth);
  }
}

// Seeks past the walked part are made only while the walk goes on: none once it is through.
TEST_F(LongWalkTest, SeeksBeyondTheWalkOnlyWhileItGoesOn) {
  ASSERT_EQ(RunTool({"register"}, options_).exitStatus, 0);
  for (const std::string& file : {recording_.path, SourcePath("samples/speech.amr")}) {
    SCOPED_TRACE(file);
    const ToolRun run = RunTool(
        {"render", "--json", "--speed", "1", "--seek-every", "0.02", "--beyond-walk", file},
        options_);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    const nlohmann::json v = run.JsonLines().at(0);
    const nlohmann::json& latencies = v["seekLatencyMs"];
    ASSERT_TRUE(latencies.is_array()) << v;
    EXPECT_LE(latencies.size(), 50u);
    for (const nlohmann::json& ms : latencies) EXPECT_GE(ms.get<double>(), 0.0);
    if (v["durationExactSeconds"] == 0.0) {
      EXPECT_EQ(latencies.size(), 0u) << v;
    }
  }
}

}  // namespace
