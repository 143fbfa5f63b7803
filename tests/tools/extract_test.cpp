// norvane extract: the frames written back are the file again, whole or from a seek point.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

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
  const std::string out = scratch_.File(media.aac               ? "out.aac"
                                        : IsAmrWideband(media) ? "out.awb"
                                                               : "out.amr");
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
    const std::string magic = AmrMagicOf(media);
    ASSERT_EQ(written.substr(0, magic.size()), magic);
    const std::string frames = written.substr(magic.size());
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), original.size() - magic.size());
    EXPECT_TRUE(EndsWith(original, frames));
    // Cut at a frame: what was skipped is a whole number of frames.
    const size_t skipped = original.size() - magic.size() - frames.size();
    if (media.amrFrameBytes != 0) {
      EXPECT_EQ(skipped % media.amrFrameBytes, 0u);
      // 1 s of 20 ms frames.
      EXPECT_EQ(skipped / media.amrFrameBytes, 50u);
    }
  }
}

TEST(ExtractTagged, TheFramesAreWrittenWithoutTheTags) {
  // Every one of these files holds the same ADTS stream, behind, before or between tags of its
  // own; aac_tagged_id3v1_only.aac is that stream followed by 128 bytes of ID3v1.
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string plain = ReadFile(SourcePath("tests/data/aac_tagged_id3v1_only.aac"));
  const std::string stream = plain.substr(0, plain.size() - 128);
  for (const char* file :
       {"tests/data/aac_id3v24_ffmpeg.aac", "tests/data/aac_tagged_v22_unsync.aac",
        "tests/data/aac_tagged_v23_false_sync.aac", "tests/data/aac_tagged_v24_footer_id3v1.aac",
        "tests/data/aac_tagged_id3v1_only.aac", "tests/data/aac_id3v2_tool.aac",
        "tests/data/aac_mutagen_v24_cover.aac", "tests/data/aac_apev2_ffmpeg.aac",
        "tests/data/aac_hls_timed_id3.aac", "tests/data/aac_tagged_id3v1_enhanced.aac",
        "tests/data/aac_tagged_ape_damaged_id3v1.aac"}) {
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

// Where extract writes: a regular file is replaced only once it is whole, anything else is
// written directly and never removed, and the input is never the output.
class ExtractOutputTest : public ::testing::Test {
 protected:
  // The names in the output folder, to show that nothing was left beside the output.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outputs_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // A device that answers every write with "disk full": a node of our own (as root), so that
  // a tool that removes its output cannot take the system's; else /dev/full itself, which
  // only root could remove.
  std::string FullDevice() const {
    const std::string node = scratch_.File("full");
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
      if (FILE* probe = std::fopen(node.c_str(), "w")) {
        std::fclose(probe);
        return node;
      }
      std::filesystem::remove(node);
    }
    return "/dev/full";
  }

  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
  // A folder of the outputs alone (the registry's lock file lives beside it).
  std::filesystem::path outputs_ = [this] {
    std::filesystem::create_directory(scratch_.Path() / "out");
    return scratch_.Path() / "out";
  }();
  std::string speech_ = SourcePath("samples/speech.amr");
  std::string stereo_ = SourcePath("samples/stereo.aac");
};

TEST_F(ExtractOutputTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string out = scratch_.Write("out/out.aac", "the old content");
  ::chmod(out.c_str(), 0640);
  ToolOptions limited = options_;
  limited.fileSizeLimit = 20000;  // the sample is about 49 kB
  const std::set<std::string> before = Names();
  const ToolRun run = RunTool({"extract", stereo_, "-o", out}, limited);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "norvane: " + out + ": writing failed (File too large)\n");
  EXPECT_EQ(ReadFile(out), "the old content");
  EXPECT_EQ(Names(), before);

  // A new file that fails is not made at all.
  const std::string fresh = scratch_.File("out/new.aac");
  EXPECT_EQ(RunTool({"extract", stereo_, "-o", fresh}, limited).exitStatus, 1);
  EXPECT_EQ(Names(), before);

  // Without the limit the file is replaced, and keeps its permissions, and its owner where
  // the tool may give it one (as root).
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  }
  const ToolRun whole = RunTool({"extract", stereo_, "-o", out}, options_);
  ASSERT_EQ(whole.exitStatus, 0) << whole.Describe();
  EXPECT_EQ(ReadFile(out), ReadFile(stereo_));
  EXPECT_EQ(Names(), before);
  struct stat st = {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A file that refuses writing is not replaced through its folder. Root may write a file
// whatever its mode, so as root the folder is a read-only mount instead.
TEST_F(ExtractOutputTest, AFileThatRefusesWritingIsNotReplaced) {
  const std::string out = scratch_.Write("out/locked.amr", "the old content");
  ToolOptions options = options_;
  std::string reason = "Permission denied";
  if (::geteuid() == 0) {
    options.readOnlyFolder = std::filesystem::path(out).parent_path().string();
    reason = "Read-only file system";
  } else {
    ::chmod(out.c_str(), 0444);
  }
  const ToolRun run = RunTool({"extract", speech_, "-o", out}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.err, "norvane: " + out + ": cannot be written (" + reason + ")\n");
  EXPECT_EQ(ReadFile(out), "the old content");
}

TEST_F(ExtractOutputTest, DevicesArePlainWrittenAndNeverRemoved) {
  const std::string full = FullDevice();
  const ToolRun failed = RunTool({"extract", speech_, "-o", full}, options_);
  EXPECT_EQ(failed.exitStatus, 1) << failed.Describe();
  EXPECT_EQ(failed.err, "norvane: " + full + ": writing failed (No space left on device)\n");
  struct stat st = {};
  ASSERT_EQ(::stat(full.c_str(), &st), 0) << full << " is gone";
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const ToolRun discarded = RunTool({"extract", speech_, "-o", "/dev/null"}, options_);
  EXPECT_EQ(discarded.exitStatus, 0) << discarded.Describe();
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // /dev/stdout is a link to the descriptor, here a pipe: written through it.
  const ToolRun piped = RunTool({"extract", speech_, "-o", "/dev/stdout"}, options_);
  EXPECT_EQ(piped.exitStatus, 0) << piped.Describe();
  EXPECT_TRUE(piped.out == ReadFile(speech_)) << piped.out.size() << " bytes";
  EXPECT_EQ(piped.err, "wrote 284 frames, 9094 bytes to /dev/stdout\n");
}

TEST_F(ExtractOutputTest, AFifoIsWrittenThroughAndStays) {
  const std::string fifo = scratch_.File("frames.amr");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  const ToolRun run = RunTool({"extract", speech_, "-o", fifo}, options_);
  reader.join();
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_TRUE(received == ReadFile(speech_));
  struct stat st = {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ExtractOutputTest, DashIsStandardOutputWithTheReportOnStandardError) {
  const ToolRun run = RunTool({"extract", stereo_, "-o", "-"}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_TRUE(run.out == ReadFile(stereo_)) << run.out.size() << " bytes";
  EXPECT_EQ(run.err, "wrote 174 frames, " + std::to_string(run.out.size()) +
                         " bytes to standard output\n");
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("-")));
}

TEST_F(ExtractOutputTest, TheInputIsNeverTheOutput) {
  const std::string input = scratch_.Write("speech.amr", ReadFile(speech_));
  const std::string link = scratch_.File("link.amr");
  const std::string hard = scratch_.File("hard.amr");
  std::filesystem::create_symlink(input, link);
  std::filesystem::create_hard_link(input, hard);
  for (const std::string& out : {input, link, hard, scratch_.Path().string() + "/./speech.amr"}) {
    const ToolRun run = RunTool({"extract", input, "-o", out}, options_);
    EXPECT_EQ(run.exitStatus, 1) << out << ": " << run.Describe();
    EXPECT_EQ(run.err, "norvane: " + out +
                           ": is the input file; extract does not write over the file it reads\n");
  }
  EXPECT_TRUE(ReadFile(input) == ReadFile(speech_));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(ExtractOutputTest, ALinkStaysALinkToTheNewFile) {
  const std::string target = scratch_.Write("target.amr", "old");
  const std::string link = scratch_.File("link.amr");
  std::filesystem::create_symlink("target.amr", link);
  const ToolRun run = RunTool({"extract", speech_, "-o", link}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(ReadFile(target) == ReadFile(speech_));
}

// Interrupted the moment the temporary file appears beside the output, and again while it is
// being written: the temporary file goes with the process, the old file stays.
TEST_F(ExtractOutputTest, AnInterruptedExtractLeavesTheOldFile) {
  const std::string amr = ReadFile(speech_);
  std::string hours = amr.substr(0, 6);
  for (int i = 0; i < 2000; ++i) hours += amr.substr(6);  // about three hours, 18 MB
  const std::string input = scratch_.Write("hours.amr", hours);
  const std::string out = scratch_.Write("out/out.amr", "the old content");
  const std::set<std::string> before = Names();

  std::vector<std::string> args = {NORVANE_TOOL_PATH, "extract", input, "-o", out};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string registry = "NORVANE_REGISTRY=" + options_.registry;
  char* env[] = {registry.data(), nullptr};

  for (const bool atCreation : {true, false}) {
    SCOPED_TRACE(atCreation ? "at creation" : "while writing");
    // Told by the kernel when a file is made in the output's folder, so that the signal can
    // come within microseconds of the temporary file's creation.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outputs_.c_str(), IN_CREATE), 0);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, NORVANE_TOOL_PATH, nullptr, nullptr, argv.data(), env), 0);
    bool writing = false;
    int status = 0;
    for (int polls = 0; polls < 60000 && !writing; ++polls) {
      pollfd ready = {watch, POLLIN, 0};
      writing = ::poll(&ready, 1, 1) == 1;
      if (!writing && ::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ::close(watch);
    if (!writing) {
      if (!WIFEXITED(status)) ::waitpid(pid, &status, 0);
      GTEST_SKIP() << "the extract ended before it could be interrupted";
    }
    // Else once the temporary file has data in it.
    for (int polls = 0; !atCreation && polls < 1000; ++polls) {
      bool grown = false;
      for (const std::string& name : Names()) {
        struct stat st = {};
        grown = grown || (before.count(name) == 0 &&
                          ::stat((outputs_ / name).c_str(), &st) == 0 && st.st_size > 0);
      }
      if (grown) break;
      ::usleep(1000);
    }
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) GTEST_SKIP() << "the extract ended before the signal arrived";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(ReadFile(out), "the old content");
    EXPECT_EQ(Names(), before);
  }
}

}  // namespace
