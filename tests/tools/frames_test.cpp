// norvane frames: the events of a whole run and of a run after a seek, in arrival order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/tools/adts_frames.h"
#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

struct Delivery {
  nlohmann::json segment;
  std::vector<nlohmann::json> samples;
  nlohmann::json summary;
};

// Checks the order: one segment first, then samples, one end of stream, the summary last;
// answers the pieces for the caller's own checks.
Delivery ParseDelivery(const ToolRun& run) {
  Delivery delivery;
  const std::vector<nlohmann::json> events = run.JsonLines();
  EXPECT_GE(events.size(), 3u);
  if (events.size() < 3) return delivery;
  EXPECT_EQ(events.front()["event"], "segment");
  EXPECT_EQ(events[events.size() - 2]["event"], "endOfStream");
  EXPECT_EQ(events.back()["event"], "summary");
  delivery.segment = events.front();
  delivery.summary = events.back();
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "sample") << "event " << i << ": " << events[i];
    delivery.samples.push_back(events[i]);
  }
  return delivery;
}

// Samples start at 0 after the segment, each where the one before stopped, all sync points,
// the first one alone marked as a discontinuity; the summary counts them.
void ExpectContinuousSamples(const Delivery& delivery) {
  ASSERT_FALSE(delivery.samples.empty());
  long long expectedStart = 0;
  long long bytes = 0;
  for (size_t i = 0; i < delivery.samples.size(); ++i) {
    const nlohmann::json& sample = delivery.samples[i];
    const long long start = sample["start"].get<long long>();
    const long long stop = sample["stop"].get<long long>();
    EXPECT_EQ(start, expectedStart) << "sample " << i;
    EXPECT_GT(stop, start) << "sample " << i;
    EXPECT_GT(sample["length"].get<long long>(), 0) << "sample " << i;
    EXPECT_EQ(sample["sync"], true) << "sample " << i;
    EXPECT_EQ(sample["discontinuity"], i == 0) << "sample " << i;
    expectedStart = stop;
    bytes += sample["length"].get<long long>();
  }
  EXPECT_EQ(delivery.summary["samples"], delivery.samples.size());
  EXPECT_EQ(delivery.summary["bytes"], bytes);
}

class FramesTest : public ::testing::TestWithParam<MediaCase> {
 protected:
  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

TEST_P(FramesTest, WholeFileArrivesInOrder) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const ToolRun run = RunTool({"frames", "--json", path}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  const Delivery delivery = ParseDelivery(run);
  ExpectContinuousSamples(delivery);

  const ToolRun info = RunTool({"info", "--json", path}, options_);
  ASSERT_EQ(info.exitStatus, 0) << info.Describe();
  EXPECT_EQ(delivery.segment["start"], 0);
  EXPECT_EQ(delivery.segment["stop"], info.JsonLines().at(0)["duration"]);
  EXPECT_EQ(delivery.segment["rate"], 1.0);
  // What info tells as the duration is where the last frame stops.
  ASSERT_FALSE(delivery.samples.empty());
  EXPECT_EQ(delivery.samples.back()["stop"], info.JsonLines().at(0)["duration"]);

  // Every byte after the AMR magic, or every ADTS frame as it lies in the file.
  const std::string bytes = ReadFile(path);
  if (media.aac) {
    const std::vector<size_t> frames = AdtsFrameLengths(bytes);
    ASSERT_EQ(delivery.samples.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(delivery.samples[i]["length"], frames[i]) << "frame " << i;
    }
    EXPECT_EQ(delivery.summary["bytes"], bytes.size());
  } else {
    const size_t frameBytes = bytes.size() - AmrMagicOf(media).size();
    EXPECT_EQ(delivery.summary["bytes"], frameBytes);
    if (media.amrFrameBytes != 0) {
      EXPECT_EQ(delivery.samples.size(), frameBytes / media.amrFrameBytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, FramesTest, ::testing::ValuesIn(MediaCases()),
                         [](const auto& info) { return CaseName(info.param); });

struct SeekCase {
  const char* file;
  const char* start;     // as given on the command line
  long long startUnits;  // the same in 100-ns units
};

class FramesSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(FramesSeekTest, StartsANewSegmentAtTheSeekTime) {
  const SeekCase& seek = GetParam();
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string path = SourcePath(seek.file);
  const ToolRun whole = RunTool({"frames", "--json", path}, options);
  const ToolRun run = RunTool({"frames", "--json", "--start", seek.start, path}, options);
  ASSERT_EQ(whole.exitStatus, 0) << whole.Describe();
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const Delivery all = ParseDelivery(whole);
  const Delivery delivery = ParseDelivery(run);

  // The segment runs from the seek time to the end; times count from 0 again.
  EXPECT_EQ(delivery.segment["start"], seek.startUnits);
  EXPECT_EQ(delivery.segment["stop"], all.segment["stop"]);
  ExpectContinuousSamples(delivery);

  // The frames are the last ones of the whole run, and the skipped ones cover about the
  // time skipped (within one frame either way).
  ASSERT_LT(delivery.samples.size(), all.samples.size());
  const size_t skipped = all.samples.size() - delivery.samples.size();
  for (size_t i = 0; i < delivery.samples.size(); ++i) {
    EXPECT_EQ(delivery.samples[i]["length"], all.samples[skipped + i]["length"]) << i;
  }
  const long long skippedUntil = all.samples[skipped]["start"].get<long long>();
  const long long frame = all.samples[0]["stop"].get<long long>();
  EXPECT_NEAR(static_cast<double>(skippedUntil), static_cast<double>(seek.startUnits),
              static_cast<double>(frame));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, FramesSeekTest,
    ::testing::Values(SeekCase{"samples/speech.amr", "2", 20000000},
                      SeekCase{"samples/speech.amr", "0.03", 300000},
                      SeekCase{"samples/stereo.aac", "1.5", 15000000},
                      SeekCase{"tests/data/amrnb_12200_dtx.amr", "1", 10000000},
                      SeekCase{"samples/stereo.aac", "0:00:01.5", 15000000},
                      SeekCase{"samples/speech.amr", "0:00:02", 20000000},
                      SeekCase{"samples/speech.amr", ".25", 2500000},
                      SeekCase{"samples/speech.amr", "1.00000015", 10000002}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FramesTextTest, PrintsEveryEventThenASummary) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const ToolRun run = RunTool({"frames", SourcePath("samples/speech.amr")}, options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 284u + 3u);
  EXPECT_EQ(lines[0], "segment      start 0 stop 56800000 rate 1.0");
  EXPECT_EQ(lines[1],
            "sample 0  start 0 (0:00:00.000) stop 200000 (0:00:00.020) length 32 sync "
            "discontinuity");
  EXPECT_EQ(lines[284],
            "sample 283  start 56600000 (0:00:05.660) stop 56800000 (0:00:05.680) length 32 "
            "sync");
  EXPECT_EQ(lines[285], "end of stream");
  EXPECT_EQ(lines[286], "summary      284 samples, 9088 bytes");
}

TEST(FramesErrorTest, RefusesAStartAtOrPastTheEndAndFilesItCannotLoad) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string speech = SourcePath("samples/speech.amr");
  for (const char* start : {"5.68", "100"}) {
    const ToolRun run = RunTool({"frames", "--start", start, speech}, options);
    EXPECT_EQ(run.exitStatus, 1) << start << ": " << run.Describe();
    EXPECT_EQ(run.out, "") << start;
    EXPECT_NE(run.err.find("is at or past the end of the stream (0:00:05.680)"),
              std::string::npos)
        << run.err;
  }
  const std::string text = scratch.Write("notes.amr", "plain text, not frames\n");
  const ToolRun refused = RunTool({"frames", "--json", text}, options);
  EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "norvane: " + text + ": not an AMR or AAC file\n");
}

// Damaged files from the field: the frames that are whole still arrive, then the end of
// stream; nothing hangs or fails.
TEST(FramesDamagedTest, DeliversWhatIsWholeAndEnds) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string aac = ReadFile(SourcePath("samples/stereo.aac"));
  const std::string amr = ReadFile(SourcePath("samples/speech.amr"));
  const std::vector<size_t> frames = AdtsFrameLengths(aac);
  size_t wholeBytes = 0;
  for (size_t i = 0; i < frames.size() / 2; ++i) wholeBytes += frames[i];

  struct Damaged {
    std::string name;
    std::string bytes;
    long long bytesAtMost;
    size_t discontinuities;  // the first sample, and the first after each gap
  };
  std::string holed = aac;
  holed.replace(20000, 400, std::string(400, '\0'));
  const std::vector<Damaged> files = {
      {"cut_mid_frame.aac", aac.substr(0, wholeBytes + 100), static_cast<long long>(wholeBytes), 1},
      {"zeroed_middle.aac", holed, static_cast<long long>(aac.size()), 2},
      {"cut_mid_frame.amr", amr.substr(0, 6 + 32 * 100 + 17), 32 * 100 + 17, 1},
  };
  for (const Damaged& damaged : files) {
    const ToolRun run = RunTool({"frames", "--json", scratch.Write(damaged.name, damaged.bytes)},
                                options);
    ASSERT_EQ(run.exitStatus, 0) << damaged.name << ": " << run.Describe();
    const Delivery delivery = ParseDelivery(run);
    EXPECT_FALSE(delivery.samples.empty()) << damaged.name;
    EXPECT_LE(delivery.summary["bytes"].get<long long>(), damaged.bytesAtMost) << damaged.name;
    // Times run on over a gap; the sample after it is marked so the decoder starts afresh.
    size_t marked = 0;
    for (size_t i = 0; i < delivery.samples.size(); ++i) {
      if (delivery.samples[i]["discontinuity"] == true) ++marked;
      if (i > 0) {
        EXPECT_EQ(delivery.samples[i]["start"], delivery.samples[i - 1]["stop"]) << damaged.name;
      }
    }
    EXPECT_EQ(delivery.samples.front()["discontinuity"], true) << damaged.name;
    EXPECT_EQ(marked, damaged.discontinuities) << damaged.name;
  }
}

// Output starts while the file is still being read, and a reader that stops reading holds
// the stream back: when the first line has arrived and the pipe is left full, the tool has
// read the file once to measure it (the reader walks its frames when it opens it) and only a
// small part of it again (what the buffers hold), not all of it before printing anything.
TEST(FramesStreamingTest, OutputStartsBeforeTheFileIsRead) {
  ScratchFolder scratch;
  const std::string aac = ReadFile(SourcePath("samples/stereo.aac"));
  std::string hour;
  for (int i = 0; i < 900; ++i) hour += aac;  // about an hour, 44 MB
  const std::string path = scratch.Write("hour.aac", hour);
  for (std::vector<std::string> args : {std::vector<std::string>{"frames", "--json", path},
                                        std::vector<std::string>{"extract", path, "-o", "-"}}) {
    args.insert(args.begin(), NORVANE_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string registry = "NORVANE_REGISTRY=" + scratch.File("registry.json");
    char* env[] = {registry.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, NORVANE_TOOL_PATH, &actions, nullptr, argv.data(), env), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    char first[64];
    ASSERT_GT(::read(out[0], first, sizeof first), 0) << args[1];
    // Nothing more is read from the pipe; the tool stops once it and the filter's block are
    // full. How much of the file it has read by now, or ever will while blocked, is bounded.
    ::usleep(200000);
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    long long readBytes = -1;
    for (std::string key; io >> key;) {
      if (key == "rchar:") io >> readBytes;
    }
    EXPECT_GE(readBytes, 0) << args[1];
    EXPECT_LT(readBytes, static_cast<long long>(hour.size() + hour.size() / 4))
        << args[1] << " read " << readBytes << " bytes before its output was taken";
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
  }
}

}  // namespace
