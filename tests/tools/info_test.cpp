// norvane info on real files, in text and JSON, and on files it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "tests/tools/adts_frames.h"
#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

// The format block's bytes from its lower-case hex.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

unsigned LittleEndian(const std::string& bytes, size_t at, size_t count) {
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) {
    value |= static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return value;
}

// h:mm:ss.fff worked out here, to check the tool's own formatting of the same figure.
std::string Clock(long long units) {
  const long long ms = units / 10000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

// The value after "label:" in the text output, or "" when there is no such line.
std::string Field(const ToolRun& run, const std::string& label) {
  for (const std::string& line : run.OutLines()) {
    if (line.rfind(label + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(' ', label.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

class InfoTest : public ::testing::TestWithParam<MediaCase> {
 protected:
  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

TEST_P(InfoTest, JsonDescribesTheStream) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const ToolRun run = RunTool({"info", "--json", path}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  const std::vector<nlohmann::json> lines = run.JsonLines();
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const nlohmann::json& info = lines[0];

  std::set<std::string> keys;
  for (const auto& item : info.items()) keys.insert(item.key());
  EXPECT_EQ(keys, (std::set<std::string>{"file", "result", "format", "bitRate", "duration",
                                         "channels", "sampleRate", "majortype", "subtype",
                                         "formattype", "formatBlock", "tags"}));
  EXPECT_EQ(info["tags"], nlohmann::json::object());  // none of these files is tagged
  EXPECT_EQ(info["file"], path);
  EXPECT_EQ(info["result"], "0x00000000");
  EXPECT_EQ(info["format"], media.aac ? "AAC" : "AMR");
  EXPECT_EQ(info["channels"], media.channels);
  EXPECT_EQ(info["sampleRate"], media.sampleRate);
  EXPECT_EQ(info["majortype"], kAudioMajorType);
  EXPECT_EQ(info["subtype"], media.aac ? kAacSubtype : kAmrSubtype);
  EXPECT_EQ(info["formattype"], kWaveFormatEx);

  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  for (const char* key : {"majortype", "subtype", "formattype"}) {
    EXPECT_TRUE(std::regex_match(info[key].get<std::string>(), guid)) << info[key];
  }
  // The block is a WAVEFORMATEX telling the same channels and rate, in lower-case hex.
  const std::string hex = info["formatBlock"].get<std::string>();
  EXPECT_TRUE(std::regex_match(hex, std::regex("([0-9a-f]{2})+"))) << hex;
  const std::string block = FromHex(hex);
  ASSERT_GE(block.size(), 18u);
  EXPECT_EQ(LittleEndian(block, 2, 2), media.channels);
  EXPECT_EQ(LittleEndian(block, 4, 4), media.sampleRate);

  const std::string bytes = ReadFile(path);
  const long long duration = info["duration"].get<long long>();
  if (media.aac) {
    // Measured: within one frame of what the frame count gives, and a bit rate that fits.
    const std::vector<size_t> frames = AdtsFrameLengths(bytes);
    ASSERT_FALSE(frames.empty());
    const double frameUnits = 1024.0 / media.sampleRate * 1e7;
    EXPECT_NEAR(static_cast<double>(duration), frames.size() * frameUnits, frameUnits + 1);
    const double bitRate = bytes.size() * 8.0 / (frames.size() * 1024.0 / media.sampleRate);
    EXPECT_NEAR(info["bitRate"].get<double>(), bitRate, bitRate * 0.03);
  } else {
    EXPECT_EQ(info["bitRate"], media.amrBitRate);
    if (media.amrFrameBytes != 0) {
      // Every AMR-NB frame lasts 20 ms.
      ASSERT_EQ((bytes.size() - 6) % media.amrFrameBytes, 0u);
      const auto frames = static_cast<long long>((bytes.size() - 6) / media.amrFrameBytes);
      EXPECT_EQ(duration, frames * 200000);
    }
  }
}

TEST_P(InfoTest, TextTellsTheSameAsJson) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const ToolRun text = RunTool({"info", path}, options_);
  const ToolRun json = RunTool({"info", path, "--json"}, options_);
  ASSERT_EQ(text.exitStatus, 0) << text.Describe();
  ASSERT_EQ(json.exitStatus, 0) << json.Describe();
  const nlohmann::json info = json.JsonLines().at(0);

  EXPECT_EQ(Field(text, "file"), path);
  EXPECT_EQ(Field(text, "format"), info["format"]);
  EXPECT_EQ(Field(text, "bit rate"), std::to_string(info["bitRate"].get<unsigned>()) + " bit/s");
  const long long duration = info["duration"].get<long long>();
  EXPECT_EQ(Field(text, "duration"),
            Clock(duration) + " (" + std::to_string(duration) + " x 100 ns)");
  EXPECT_EQ(Field(text, "channels"), std::to_string(media.channels));
  EXPECT_EQ(Field(text, "sampling rate"), std::to_string(media.sampleRate) + " Hz");
  EXPECT_EQ(Field(text, "major type").substr(0, 38), info["majortype"]);
  EXPECT_EQ(Field(text, "subtype").substr(0, 38), info["subtype"]);
  EXPECT_EQ(Field(text, "format type").substr(0, 38), info["formattype"]);
  EXPECT_EQ(Field(text, "format block").substr(0, info["formatBlock"].get<std::string>().size()),
            info["formatBlock"]);
  EXPECT_EQ(Field(text, "pin"), "Audio");
}

TEST(InfoTags, TheFieldsOfTheTagsAreShownInTextAndJson) {
  struct Case {
    const char* file;
    nlohmann::json tags;
  };
  const Case cases[] = {
      {"tests/data/aac_id3v24_ffmpeg.aac",
       {{"title", "Tone for two"}, {"artist", "Norvane"}, {"album", "Test data"}, {"year", "2024"},
        {"genre", "Ambient"}, {"track", "1/9"}, {"comment", "Made by ffmpeg"},
        {"copyright", "2024 Norvane"}}},
      {"tests/data/aac_tagged_v23_false_sync.aac",
       {{"title", "Tr\xC3\xA8s faux"}, {"artist", "Norvane"}, {"album", "Tags"}, {"year", "2003"},
        {"genre", "Speech"}, {"track", "3/4"}, {"comment", "False sync in the picture"}}},
      {"tests/data/aac_tagged_id3v1_only.aac",
       {{"title", "Only ID3v1"}, {"artist", "Norvane"}, {"album", "Tags"}, {"year", "1999"},
        {"track", "11"}, {"comment", "version 1.1"}}},
      {"tests/data/aac_id3v2_tool.aac",
       {{"title", "T\xC3\xADtulo"}, {"artist", "Norvane"}, {"album", "Tagged"}, {"year", "2001"},
        {"genre", "Rock"}, {"track", "5/12"}, {"comment", "id3v2 tool"}}},
      {"tests/data/aac_mutagen_v24_cover.aac",
       {{"title", "Mutagen \xE2\x9C\x93"}, {"artist", "One / Two"}, {"album", "Tagged"},
        {"year", "2020-01-02"}, {"genre", "Pop"}, {"track", "7/9"}, {"comment", "mutagen"},
        {"copyright", "2020 Norvane"}}},
      {"tests/data/amrnb_4750.amr", nlohmann::json::object()},
  };
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = SourcePath(c.file);
    const ToolRun json = RunTool({"info", "--json", path}, options);
    ASSERT_EQ(json.exitStatus, 0) << json.Describe();
    EXPECT_EQ(json.JsonLines().at(0)["tags"], c.tags);
    const ToolRun text = RunTool({"info", path}, options);
    ASSERT_EQ(text.exitStatus, 0) << text.Describe();
    for (const char* name : {"title", "artist", "album", "year", "genre", "track", "comment",
                             "copyright"}) {
      EXPECT_EQ(Field(text, name), c.tags.contains(name) ? c.tags[name].get<std::string>() : "")
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, InfoTest, ::testing::ValuesIn(MediaCases()),
                         [](const auto& info) { return CaseName(info.param); });

struct RefusedFile {
  const char* name;
  const char* reason;
  const char* result;  // what Load answered
};

class InfoRefusesTest : public ::testing::TestWithParam<RefusedFile> {
 protected:
  // The file each case names, made in the scratch folder.
  std::string Make(const std::string& name) {
    if (name == "missing") return scratch_.File("missing.amr");
    if (name == "missing_folder") return scratch_.File("no-such-folder/speech.amr");
    if (name == "folder") return scratch_.Path().string();
    if (name == "empty") return scratch_.Write("empty.amr", "");
    if (name == "text") return scratch_.Write("notes.aac", "These are not audio frames.\n");
    if (name == "magic_only") return scratch_.Write("magic.amr", kAmrMagic);
    if (name == "wideband") {
      return scratch_.Write("wide.amr", "#!AMR-WB\n" + std::string(61, '\x0c'));
    }
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
    return scratch_.Write("noise.aac", noise);
  }

  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

TEST_P(InfoRefusesTest, OneLineNamingTheFileAndExitOne) {
  const RefusedFile& refused = GetParam();
  const std::string path = Make(refused.name);
  const ToolRun run = RunTool({"info", path}, options_);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "norvane: " + path + ": " + refused.reason + "\n");

  const ToolRun json = RunTool({"info", "--json", path}, options_);
  EXPECT_EQ(json.exitStatus, 1) << json.Describe();
  const std::vector<nlohmann::json> lines = json.JsonLines();
  ASSERT_EQ(lines.size(), 1u) << json.out;
  EXPECT_EQ(lines[0], (nlohmann::json{{"file", path}, {"result", refused.result}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoRefusesTest,
    ::testing::Values(RefusedFile{"missing", "not found", "0x80004005"},
                      RefusedFile{"missing_folder", "not found", "0x80004005"},
                      RefusedFile{"folder", "not readable", "0x80004005"},
                      RefusedFile{"empty", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"text", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"magic_only", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"wideband", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"noise", "not an AMR or AAC file", "0x00000001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InfoModuleTest, LoadsTheModuleItIsGiven) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string speech = SourcePath("samples/speech.amr");
  const ToolRun run = RunTool({"info", "--module", NORVANE_MODULE_PATH, speech}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(Field(run, "format"), "AMR");

  const std::string missing = scratch.File("libnothing.so");
  const ToolRun absent = RunTool({"info", "--module", missing, speech}, options);
  EXPECT_EQ(absent.exitStatus, 1) << absent.Describe();
  EXPECT_EQ(absent.err, "norvane: module " + missing + ": not found\n");

  const std::string bogus = scratch.Write("libbogus.so", "not a shared object");
  const ToolRun unloadable = RunTool({"info", "--module", bogus, speech}, options);
  EXPECT_EQ(unloadable.exitStatus, 1) << unloadable.Describe();
  EXPECT_EQ(unloadable.err, "norvane: module " + bogus + ": not a loadable module\n");
}

}  // namespace
