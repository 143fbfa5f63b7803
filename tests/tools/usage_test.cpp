// Wrong usage ends with status 2 and a message; --help for the tool and each command.
#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"

namespace {

// Runs the command-line tool as a separate step per case and checks how it answers wrong arguments
// and requests for help. Each Misuse row feeds one run of the parameterised test, which looks for
// the row's text in stderr. The help test walks the command names instead and reads stdout. Both
// give the tool a registry path inside a fresh ScratchFolder, so a registry file found there can
// only come from the run under test.
struct Misuse {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there: letters, digits and underscores.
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
  // A refused run must leave stdout empty, so that a script reading it never takes an error for
  // output.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(misuse.message), std::string::npos) << run.err;
  // Holds only if the arguments are refused before anything writes the registry.
  EXPECT_FALSE(std::filesystem::exists(scratch.File("registry.json")));
}

const std::string kSpeech = SourcePath("samples/speech.amr");

// The start values nan, inf, 0x10 and 1e1 are all spellings that strtod would accept, so these
// rows fail if the tool hands the text straight to it. Rows such as "2s" expect the whole quoted
// value in the message, which shows that the tool did not stop at the leading 2.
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
        Misuse{"start_nan", {"frames", kSpeech, "--start", "nan"}, "--start: \"nan\" is not a time"},
        Misuse{"start_infinity", {"frames", kSpeech, "--start", "inf"}, "--start: \"inf\""},
        Misuse{"start_hex", {"frames", kSpeech, "--start", "0x10"}, "--start: \"0x10\""},
        Misuse{"start_exponent", {"frames", kSpeech, "--start", "1e1"}, "--start: \"1e1\""},
        Misuse{"start_trailing_junk", {"extract", kSpeech, "-o", "x", "--start", "2s"},
               "--start: \"2s\""},
        Misuse{"start_space", {"frames", kSpeech, "--start", "2 "}, "--start: \"2 \""},
        Misuse{"start_empty", {"frames", kSpeech, "--start", ""}, "--start: \"\""},
        Misuse{"start_two_points", {"frames", kSpeech, "--start", "1.2.3"}, "--start"},
        Misuse{"start_minutes_past_59", {"frames", kSpeech, "--start", "0:60:00"}, "--start"},
        Misuse{"start_one_digit_minutes", {"frames", kSpeech, "--start", "0:1:00"}, "--start"},
        Misuse{"start_no_hours", {"frames", kSpeech, "--start", ":01:00"}, "--start"},
        Misuse{"start_too_late", {"frames", kSpeech, "--start", "1000000000.5"}, "--start"},
        Misuse{"extract_without_output", {"extract", kSpeech}, "--output is required"},
        Misuse{"speed_not_a_number", {"render", kSpeech, "--speed", "fast"}, "--speed"},
        Misuse{"speed_zero", {"render", kSpeech, "--speed", "0"}, "--speed"},
        Misuse{"seek_spacing_not_positive", {"render", kSpeech, "--seek-every", "0"}, "--seek-every"},
        Misuse{"beyond_walk_without_seeks", {"render", kSpeech, "--beyond-walk"},
               "--beyond-walk requires --seek-every"},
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
    // The two spaces before and the one after match a whole entry in the list; without them
    // "register" would also be found inside "unregister".
    EXPECT_NE(tool.out.find(std::string("  ") + command + " "), std::string::npos)
        << command << " is not listed:\n" << tool.out;
    const ToolRun help = RunTool({command, "--help"}, options);
    EXPECT_EQ(help.exitStatus, 0) << command << ": " << help.Describe();
    // The newline in front makes the usage text begin a line, and the space at the end keeps a
    // longer command name from matching.
    EXPECT_NE(help.out.find(std::string("\nUsage: norvane ") + command + " "), std::string::npos)
        << command << ":\n" << help.out;
  }
  // The short form has to reach the command's own help too, so the check looks for options of the
  // command.
  const ToolRun frames = RunTool({"frames", "-h"}, options);
  EXPECT_NE(frames.out.find("--start"), std::string::npos) << frames.out;
  EXPECT_NE(frames.out.find("--json"), std::string::npos) << frames.out;
}

}  // namespace
