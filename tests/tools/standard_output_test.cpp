// Standard output that fails: a full device, a pipe closed before or while the tool writes,
// a file past the size limit. Every command ends with status 1, says why on standard error
// (nothing for a closed pipe, as after `| head`), and is never killed by a signal.
#include <gtest/gtest.h>

#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

struct Command {
  const char* name;
  std::vector<std::string> args;
  bool registered;  // needs the filter registered first
};

class StandardOutputTest : public ::testing::TestWithParam<Command> {
 protected:
  void SetUp() override {
    if (GetParam().registered) {
      ASSERT_EQ(RunTool({"register"}, options_).exitStatus, 0);
    }
  }

  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

TEST_P(StandardOutputTest, AFullDeviceIsAFailureInWords) {
  ToolOptions full = options_;
  full.stdoutFile = "/dev/full";
  const ToolRun run = RunTool(GetParam().args, full);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "norvane: standard output cannot be written (No space left on device)\n");
}

TEST_P(StandardOutputTest, AClosedPipeEndsItQuietly) {
  ToolOptions closed = options_;
  closed.closeStdoutAfter = 0;
  const ToolRun run = RunTool(GetParam().args, closed);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "");
}

const std::string kSpeech = SourcePath("samples/speech.amr");

INSTANTIATE_TEST_SUITE_P(
    Commands, StandardOutputTest,
    ::testing::Values(Command{"info", {"info", kSpeech}, false},
                      Command{"info_json", {"info", "--json", kSpeech}, false},
                      Command{"frames", {"frames", kSpeech}, false},
                      Command{"frames_json", {"frames", "--json", kSpeech}, false},
                      Command{"extract", {"extract", kSpeech, "-o", "-"}, false},
                      Command{"render", {"render", kSpeech}, true},
                      Command{"register", {"register"}, false},
                      Command{"unregister", {"unregister"}, true},
                      Command{"registry", {"registry"}, true},
                      Command{"help", {"--help"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A long stream into a reader that goes away after its first line: the tool stops streaming
// and ends quietly, instead of being killed or finishing the file first.
TEST(StandardOutputStreamTest, AReaderThatLeavesEarlyStopsTheStream) {
  ScratchFolder scratch;
  ToolOptions options{scratch.File("registry.json")};
  const std::string aac = ReadFile(SourcePath("samples/stereo.aac"));
  std::string hour;
  for (int i = 0; i < 900; ++i) hour += aac;  // about an hour, 44 MB
  const std::string path = scratch.Write("hour.aac", hour);
  options.closeStdoutAfter = 100;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frames", "--json", path},
        std::vector<std::string>{"extract", path, "-o", "-"}}) {
    const ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.exitStatus, 1) << args[0] << ": " << run.Describe();
    EXPECT_EQ(run.err, "") << args[0];
    EXPECT_EQ(run.out.size(), 100u) << args[0];
  }
}

// Standard output into a file that may not grow past a limit: the frames that fit are
// written, and the failure is reported.
TEST(StandardOutputStreamTest, AFileSizeLimitIsReported) {
  ScratchFolder scratch;
  ToolOptions options{scratch.File("registry.json")};
  options.stdoutFile = scratch.File("frames.json");
  options.fileSizeLimit = 4096;
  const ToolRun run = RunTool({"frames", "--json", SourcePath("samples/stereo.aac")}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "norvane: standard output cannot be written (File too large)\n");
  const std::string written = ReadFile(options.stdoutFile);
  EXPECT_EQ(written.size(), 4096u);
  EXPECT_EQ(written.rfind("{\"event\":\"segment\"", 0), 0u) << written.substr(0, 80);
}

}  // namespace
