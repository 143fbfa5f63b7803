// norvane extract: the frames written back are the file again, whole or from a seek point.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/adts_frames.h"
#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ExtractTest : public ::testing::TestWithParam<MediaCase> {
 protected:
  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

TEST_P(ExtractTest, WholeFileIsByteIdentical) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const std::string out = scratch_.File(media.aac ? "out.aac" : "out.amr");
  const ToolRun run = RunTool({"extract", path, "-o", out}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  const std::string original = ReadFile(path);
  const std::string written = ReadFile(out);
  EXPECT_EQ(written.size(), original.size());
  EXPECT_TRUE(written == original) << "the extract differs from " << media.file;
  EXPECT_NE(run.out.find(std::to_string(original.size()) + " bytes to " + out),
            std::string::npos)
      << run.out;
}

TEST_P(ExtractTest, FromASeekPointIsASuffixOfTheFrames) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const std::string out = scratch_.File("tail");
  const ToolRun run = RunTool({"extract", "--start", "1", path, "--output", out}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const std::string original = ReadFile(path);
  const std::string written = ReadFile(out);
  if (media.aac) {
    // Whole ADTS frames: the tail of the file from a frame on.
    ASSERT_FALSE(written.empty());
    EXPECT_LT(written.size(), original.size());
    EXPECT_TRUE(EndsWith(original, written));
    EXPECT_EQ(AdtsFrameLengths(written).size(),
              AdtsFrameLengths(original).size() -
                  AdtsFrameLengths(original.substr(0, original.size() - written.size())).size());
  } else {
    ASSERT_EQ(written.substr(0, 6), kAmrMagic);
    const std::string frames = written.substr(6);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), original.size() - 6);
    EXPECT_TRUE(EndsWith(original, frames));
    // Cut at a frame: what was skipped is a whole number of frames.
    if (media.amrFrameBytes != 0) {
      EXPECT_EQ((original.size() - 6 - frames.size()) % media.amrFrameBytes, 0u);
      // 1 s of 20 ms frames.
      EXPECT_EQ((original.size() - 6 - frames.size()) / media.amrFrameBytes, 50u);
    }
  }
}

TEST(ExtractTagged, TheFramesAreWrittenWithoutTheTags) {
  // Every one of these files holds the same ADTS stream, behind and before tags of its own;
  // aac_tagged_id3v1_only.aac is that stream followed by 128 bytes of ID3v1.
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string plain = ReadFile(SourcePath("tests/data/aac_tagged_id3v1_only.aac"));
  const std::string stream = plain.substr(0, plain.size() - 128);
  for (const char* file :
       {"tests/data/aac_id3v24_ffmpeg.aac", "tests/data/aac_tagged_v22_unsync.aac",
        "tests/data/aac_tagged_v23_false_sync.aac", "tests/data/aac_tagged_v24_footer_id3v1.aac",
        "tests/data/aac_tagged_id3v1_only.aac", "tests/data/aac_id3v2_tool.aac",
        "tests/data/aac_mutagen_v24_cover.aac"}) {
    SCOPED_TRACE(file);
    const std::string out = scratch.File("out.aac");
    const ToolRun run = RunTool({"extract", SourcePath(file), "-o", out}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    const std::string written = ReadFile(out);
    EXPECT_EQ(written.size(), stream.size());
    EXPECT_TRUE(written == stream);
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, ExtractTest, ::testing::ValuesIn(MediaCases()),
                         [](const auto& info) { return CaseName(info.param); });

TEST(ExtractErrorTest, NothingIsWrittenWhenTheFileCannotBeRead) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string out = scratch.File("out.amr");
  const std::string missing = scratch.File("missing.amr");
  const ToolRun run = RunTool({"extract", missing, "-o", out}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "norvane: " + missing + ": not found\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExtractErrorTest, AnOutputThatCannotBeWrittenIsReported) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string speech = SourcePath("samples/speech.amr");
  // A folder, and a file under /proc, refuse even root.
  for (const std::string& out : {scratch.Path().string(), std::string("/proc/norvane-out.amr")}) {
    const ToolRun run = RunTool({"extract", speech, "-o", out}, options);
    EXPECT_EQ(run.exitStatus, 1) << out << ": " << run.Describe();
    EXPECT_EQ(run.err.rfind("norvane: " + out + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(ExtractDamagedTest, WritesTheWholeFramesOfACutFile) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string aac = ReadFile(SourcePath("samples/stereo.aac"));
  const std::string cut = scratch.Write("cut.aac", aac.substr(0, 30000));
  const ToolRun run = RunTool({"extract", cut, "-o", scratch.File("out.aac")}, options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const std::string written = ReadFile(scratch.File("out.aac"));
  size_t whole = 0;
  for (size_t length : AdtsFrameLengths(aac.substr(0, 30000))) whole += length;
  EXPECT_EQ(written, aac.substr(0, whole));
}

}  // namespace
