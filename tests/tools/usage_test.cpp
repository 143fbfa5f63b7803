// Wrong usage ends with status 2 and a message; --help for the tool and each command.
#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"

namespace {

struct Misuse {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of what stderr says
};

class UsageTest : public ::testing::TestWithParam<Misuse> {};

TEST_P(UsageTest, ExitsWithStatusTwo) {
  const Misuse& misuse = GetParam();
  ScratchFolder scratch;
  const ToolRun run = RunTool(misuse.args, ToolOptions{scratch.File("registry.json")});
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(misuse.message), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("registry.json")));
}

const std::string kSpeech = SourcePath("samples/speech.amr");

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(
        Misuse{"no_command", {}, "A subcommand is required"},
        Misuse{"unknown_command", {"play", kSpeech}, "play"},
        Misuse{"info_without_file", {"info"}, "file is required"},
        Misuse{"unknown_option", {"info", kSpeech, "--verbose"}, "--verbose"},
        Misuse{"negative_start", {"frames", kSpeech, "--start", "-1"}, "--start"},
        Misuse{"start_not_a_number", {"frames", kSpeech, "--start", "soon"}, "--start"},
        Misuse{"start_without_value", {"extract", kSpeech, "-o", "x", "--start"}, "--start"},
        Misuse{"extract_without_output", {"extract", kSpeech}, "--output is required"},
        Misuse{"speed_not_a_number", {"render", kSpeech, "--speed", "fast"}, "--speed"},
        Misuse{"speed_zero", {"render", kSpeech, "--speed", "0"}, "--speed"},
        Misuse{"seek_spacing_not_positive", {"render", kSpeech, "--seek-every", "0"}, "--seek-every"},
        Misuse{"two_files", {"info", kSpeech, kSpeech}, "The following argument"},
        Misuse{"registry_without_file", {"registry", "--registry"}, "--registry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpTest, ToolAndEveryCommand) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const ToolRun tool = RunTool({"--help"}, options);
  EXPECT_EQ(tool.exitStatus, 0) << tool.Describe();
  EXPECT_NE(tool.out.find("--registry"), std::string::npos) << tool.out;
  for (const char* command :
       {"info", "frames", "extract", "render", "register", "unregister", "registry"}) {
    EXPECT_NE(tool.out.find(std::string("  ") + command + " "), std::string::npos)
        << command << " is not listed:\n" << tool.out;
    const ToolRun help = RunTool({command, "--help"}, options);
    EXPECT_EQ(help.exitStatus, 0) << command << ": " << help.Describe();
    EXPECT_NE(help.out.find(std::string("\nUsage: norvane ") + command + " "), std::string::npos)
        << command << ":\n" << help.out;
  }
  const ToolRun frames = RunTool({"frames", "-h"}, options);
  EXPECT_NE(frames.out.find("--start"), std::string::npos) << frames.out;
  EXPECT_NE(frames.out.find("--json"), std::string::npos) << frames.out;
}

}  // namespace
