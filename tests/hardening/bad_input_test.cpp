// Hostile files loaded through the real filter: each Load answers what it should, and a file
// that loads streams through the graph exactly the frames it should (byte for byte, timed,
// then end of stream and EC_COMPLETE, no error event), while one that does not load leaves
// a filter without pins whose state changes do nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using filter_test::OwnedFilter;
using stream_test::ExpectedStream;
using testing_support::AdtsFileBuilder;
using testing_support::AdtsFrameOptions;
using testing_support::AmrFileBuilder;
using testing_support::TempFile;

// A folder named like a file of the format, removed when it goes.
class ScopedFolder {
 public:
  ScopedFolder() : placeholder_({}, ".folder.amr"), path_(placeholder_.Path()) {
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
  }
  ~ScopedFolder() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  TempFile placeholder_;  // gives the unique name
  std::filesystem::path path_;
};

// A file (or folder, or nothing) at a path, and what streaming it must deliver.
struct Prepared {
  std::filesystem::path path;
  std::shared_ptr<void> keep;  // what removes the file when the case is done
  ExpectedStream expected;
};

Prepared FileOf(const std::vector<uint8_t>& bytes, const std::string& suffix,
                ExpectedStream expected = {}) {
  auto file = std::make_shared<TempFile>(bytes, suffix);
  return {file->Path(), file, std::move(expected)};
}

Prepared AmrFile(const AmrFileBuilder& builder) {
  return FileOf(builder.Bytes(), ".amr", stream_test::FromAmrBuilder(builder));
}

// The builder's frames less those at `skipped` (which reading must pass over).
Prepared AdtsFile(const AdtsFileBuilder& builder, const std::set<size_t>& skipped = {}) {
  ExpectedStream expected{builder.Bytes(), {}};
  for (size_t i = 0; i < builder.Frames().size(); ++i) {
    if (skipped.count(i) != 0) continue;
    const testing_support::WrittenFrame& f = builder.Frames()[i];
    expected.frames.push_back({f.offset, f.length, f.blocks * 1024, f.sampleRate});
  }
  return FileOf(builder.Bytes(), ".aac", std::move(expected));
}

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

AdtsFrameOptions WithLength(int length) {
  AdtsFrameOptions options;
  options.lengthOverride = length;
  return options;
}

AdtsFrameOptions AtRateIndex(uint32_t index) {
  AdtsFrameOptions options;
  options.samplingIndex = index;
  return options;
}

// Damage that holds sync words whose headers parse but whose frames are not followed by
// another sync word: a reader that resynchronises on them delivers garbage as frames.
std::vector<uint8_t> FalseSyncRun() {
  std::vector<uint8_t> run;
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t> header = testing_support::AdtsHeaderBytes(40 + 9 * i);
    run.insert(run.end(), header.begin(), header.end());
    run.insert(run.end(), 30 + 5 * i, 0x3C);
  }
  return run;
}

struct BadInputCase {
  const char* name;
  std::function<Prepared()> make;
  HRESULT load;
};

const BadInputCase kCases[] = {
    {"empty file", [] { return FileOf({}, ".amr"); }, S_FALSE},
    {"5 bytes of the AMR magic", [] { return FileOf(Text("#!AMR"), ".amr"); }, S_FALSE},
    {"the AMR magic alone", [] { return FileOf(Text("#!AMR\n"), ".amr"); }, S_FALSE},
    {"the wideband magic alone", [] { return FileOf(Text("#!AMR-WB\n"), ".awb"); }, S_FALSE},
    {"the wideband multi-channel magic",
     [] {
       std::vector<uint8_t> bytes = Text("#!AMR-WB_MC1.0\n");
       bytes.insert(bytes.end(), 3 * 18, 0x2C);
       return FileOf(bytes, ".awb");
     },
     S_FALSE},
    {"the narrow-band multi-channel magic",
     [] {
       std::vector<uint8_t> bytes = Text("#!AMR_MC1.0\n");
       bytes.insert(bytes.end(), 3 * 32, 0x3C);
       return FileOf(bytes, ".amr");
     },
     S_FALSE},
    {"AMR-WB whose last frame is cut",
     [] {
       return AmrFile(AmrFileBuilder(testing_support::AmrBand::Wide)
                          .Frames(8, 60).Frame(9).Frames(15, 4).Frames(2, 3).CutEnd(5));
     },
     S_OK},
    {"AMR-WB cut inside its first frame",
     [] { return AmrFile(AmrFileBuilder(testing_support::AmrBand::Wide).Frame(8).CutEnd(40)); },
     S_OK},
    {"AMR whose last frame is cut",
     [] { return AmrFile(AmrFileBuilder().Frames(7, 60).Frames(0, 3).CutEnd(5)); }, S_OK},
    {"AMR cut inside its first frame",
     [] { return AmrFile(AmrFileBuilder().Frame(7).CutEnd(20)); }, S_OK},
    {"ADTS whose last frame is cut",
     [] { return AdtsFile(AdtsFileBuilder().Frames(20, 300).CutEnd(120)); }, S_OK},
    {"ADTS that ends inside its second header",
     [] { return FileOf(AdtsFileBuilder().Frame(300).Frame(300).CutEnd(296).Bytes(), ".aac"); },
     S_FALSE},
    {"ADTS whose first frame length is 0",
     [] { return FileOf(AdtsFileBuilder().Frame(300, WithLength(0)).Frames(5, 300).Bytes(), ".aac"); },
     S_FALSE},
    {"ADTS with a frame length of 0 in the middle",
     [] {
       return AdtsFile(
           AdtsFileBuilder().Frames(8, 300).Frame(300, WithLength(0)).Frames(8, 300), {8});
     },
     S_OK},
    {"ADTS whose first frame claims more than the file",
     [] {
       return FileOf(AdtsFileBuilder().Frame(300, WithLength(8191)).Frames(4, 300).Bytes(), ".aac");
     },
     S_FALSE},
    {"ADTS with a frame length past the end of the file in the middle",
     [] {
       return AdtsFile(
           AdtsFileBuilder().Frames(8, 300).Frame(300, WithLength(8191)).Frames(8, 300), {8});
     },
     S_OK},
    {"ADTS with the largest frame length there is",
     [] { return AdtsFile(AdtsFileBuilder().Frame(8191).Frame(8191).Frame(700)); }, S_OK},
    {"ADTS at rate index 15 from its first frame",
     [] { return FileOf(AdtsFileBuilder().Frames(6, 300, AtRateIndex(15)).Bytes(), ".aac"); },
     S_FALSE},
    {"ADTS at rate index 15 in its second frame",
     [] {
       return FileOf(AdtsFileBuilder().Frame(300).Frame(300, AtRateIndex(15)).Frames(4, 300).Bytes(),
                     ".aac");
     },
     S_FALSE},
    {"ADTS with a frame at rate index 15 in the middle",
     [] {
       return AdtsFile(AdtsFileBuilder().Frames(6, 300).Frame(300, AtRateIndex(15)).Frames(6, 300),
                       {6});
     },
     S_OK},
    {"ADTS with a garbage run holding false sync words",
     [] {
       return AdtsFile(
           AdtsFileBuilder().Frames(10, 250).Junk(77).Raw(FalseSyncRun()).Junk(5).Frames(10, 250));
     },
     S_OK},
    {"garbage with false sync words before the first frame",
     [] { return FileOf(AdtsFileBuilder().Raw(FalseSyncRun()).Frames(10, 250).Bytes(), ".aac"); },
     S_FALSE},
    {"a folder",
     [] {
       auto folder = std::make_shared<ScopedFolder>();
       return Prepared{folder->Path(), folder, {}};
     },
     E_FAIL},
    {"a path that does not exist",
     [] {
       return Prepared{std::filesystem::temp_directory_path() / "norvane-no-such-folder" /
                           "missing.amr",
                       nullptr,
                       {}};
     },
     E_FAIL},
    {"a path with non-ASCII characters",
     [] {
       const AmrFileBuilder builder = filter_test::AmrMixed();
       // "-Grüße-音声.amr" in UTF-8, the file system's encoding.
       return FileOf(builder.Bytes(), "-Gr\xC3\xBC\xC3\x9F" "e-\xE9\x9F\xB3\xE5\xA3\xB0.amr",
                     stream_test::FromAmrBuilder(builder));
     },
     S_OK},
};

class BadInputTest : public LeakCheckedTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, LoadsWithItsResultAndStreamsWhatItShouldOrNothing) {
  const BadInputCase& c = GetParam();
  const Prepared prepared = c.make();
  if (c.load != S_OK) {
    OwnedFilter source;
    EXPECT_EQ(source.Load(prepared.path), c.load);
    EXPECT_EQ(source->GetPinCount(), 0);
    // A file that opened but is in neither format leaves the open-failed filter, whose pause
    // refuses; a file that could not be opened leaves a filter that was never loaded.
    EXPECT_EQ(source.BaseFilter()->Pause(), c.load == S_FALSE ? S_FALSE : S_OK);
    EXPECT_EQ(source.BaseFilter()->Stop(), S_OK);
    AudioStreamInfo info{7, 7};
    EXPECT_EQ(source->GetStreamInfo(&info), S_FALSE);
    EXPECT_EQ(info.isAac, 7);
    return;
  }

  stream_test::StreamRig rig(prepared.path);
  ASSERT_TRUE(rig.ok) << "load and connect";
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(stream_test::kWaitMs));
  EXPECT_TRUE(stream_test::IsDeliveryFrom(rig.sink->Records(), prepared.expected, 0, 0, 0));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, stream_test::kWaitMs));
  for (const GraphEvent& event : rig.graph.Events()) {
    EXPECT_NE(event.code, EC_ERRORABORT) << "error " << std::hex << event.param1;
  }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, BadInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
