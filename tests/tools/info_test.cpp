// norvane info on real files, in text and JSON, and on files it must refuse.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "tests/tools/adts_frames.h"
#include "tests/tools/media_cases.h"
#include "tests/tools/tool_runner.h"

namespace {

// The format block's bytes from its lower-case hex.
std::string FromHex(const std::string& hex) {
  // Each pair of digits becomes one byte, so "0016" gives 0x00 then 0x16. An odd digit at the end
  // is dropped by the i + 1 bound, an empty string gives no bytes, and std::stoi throws on a pair
  // that does not begin with a hex digit.
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Reads count bytes from at on, lowest byte first: the bytes 00 16 give 0x00 | 0x16 << 8 = 0x1600.
// Counts up to 4 fit the result. Reading past the end throws from at(), which ends the test as a
// failure rather than comparing garbage.
unsigned LittleEndian(const std::string& bytes, size_t at, size_t count) {
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) {
    // The inner cast comes first because plain char may be signed: a byte such as 0x80 would
    // otherwise widen with its upper bits set and spoil the bytes above it.
    value |= static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return value;
}

// h:mm:ss.fff worked out here, to check the tool's own formatting of the same figure.
std::string Clock(long long units) {
  // Units are 100 ns, so 10000 of them make a millisecond and any remainder is cut off, not
  // rounded. 56800000 units are 5680 ms, printed as 0:00:05.680; the hours are not padded and do
  // not wrap at 24.
  const long long ms = units / 10000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

class InfoTest : public ::testing::TestWithParam<MediaCase> {
 protected:
  ScratchFolder scratch_;
  // Initialised from scratch_, so it has to stay declared after it: members are built in the order
  // of their declaration.
  ToolOptions options_{scratch_.File("registry.json")};
};

// Compares the JSON object with three sources in turn: the figures listed in the media case, the
// raw bytes of the format blocks, and a duration and bit rate worked out again from the file
// itself.
TEST_P(InfoTest, JsonDescribesTheStream) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const ToolRun run = RunTool({"info", "--json", path}, options_);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  const std::vector<nlohmann::json> lines = run.JsonLines();
  // Stops the test here if the count is wrong, since lines[0] is used from the next line on.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const nlohmann::json& info = lines[0];

  std::set<std::string> keys;
  for (const auto& item : info.items()) keys.insert(item.key());
  // The whole set of keys is compared, so a key added to the tool's JSON fails here just as a
  // missing one does, and this list has to change with it. For walkSeconds this is the one check
  // made: its value is not looked at.
  EXPECT_EQ(keys, (std::set<std::string>{"file", "result", "format", "bitRate", "duration",
                                         "channels", "sampleRate", "majortype", "subtype",
                                         "formattype", "formatBlock", "mediaTypes", "tags",
                                         "walkSeconds"}));
  EXPECT_EQ(info["tags"], nlohmann::json::object());  // none of these files is tagged
  EXPECT_EQ(info["file"], path);
  EXPECT_EQ(info["result"], "0x00000000");
  EXPECT_EQ(info["format"], FormatName(media));
  EXPECT_EQ(info["channels"], media.channels);
  EXPECT_EQ(info["sampleRate"], media.sampleRate);
  EXPECT_EQ(info["majortype"], kAudioMajorType);
  EXPECT_EQ(info["subtype"], SubtypeOf(media));
  EXPECT_EQ(info["formattype"], kWaveFormatEx);

  // Braces and upper-case digits are both required. The text is 38 characters long, a length the
  // text test below relies on when it cuts its lines.
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  for (const char* key : {"majortype", "subtype", "formattype"}) {
    EXPECT_TRUE(std::regex_match(info[key].get<std::string>(), guid)) << info[key];
  }
  // The block is a WAVEFORMATEX telling the same channels and rate, in lower-case hex.
  const std::string hex = info["formatBlock"].get<std::string>();
  EXPECT_TRUE(std::regex_match(hex, std::regex("([0-9a-f]{2})+"))) << hex;
  const std::string block = FromHex(hex);
  // 18 bytes are a WAVEFORMATEX without extra data; more may follow, hence "at least". The channel
  // count is the 2 bytes at offset 2 and the sampling rate the 4 bytes at offset 4, so both reads
  // below stay inside the block.
  ASSERT_GE(block.size(), 18u);
  EXPECT_EQ(LittleEndian(block, 2, 2), media.channels);
  EXPECT_EQ(LittleEndian(block, 4, 4), media.sampleRate);

  // Every type the pin offers, the first as at the top; AAC adds the ADTS type, a bare
  // WAVEFORMATEX of tag 0x1600 with the same channels and rate and the bit rate in bytes.
  const nlohmann::json& types = info["mediaTypes"];
  ASSERT_TRUE(types.is_array());
  // Has to stop the test on a mismatch: types[0] and, for AAC, types[1] are read below without
  // another check, and indexing a const array past its end is undefined.
  ASSERT_EQ(types.size(), media.aac ? 2u : 1u);
  // Compared as a whole object, so an entry with a field beyond these four fails too.
  EXPECT_EQ(types[0], (nlohmann::json{{"majortype", info["majortype"]},
                                      {"subtype", info["subtype"]},
                                      {"formattype", info["formattype"]},
                                      {"formatBlock", info["formatBlock"]}}));
  if (media.aac) {
    const nlohmann::json& adts = types[1];
    EXPECT_EQ(adts["majortype"], kAudioMajorType);
    EXPECT_EQ(adts["subtype"], kAdtsAacSubtype);
    EXPECT_EQ(adts["formattype"], kWaveFormatEx);
    const std::string wave = FromHex(adts["formatBlock"].get<std::string>());
    // Exactly 18 here, unlike the first type's block: nothing may follow the structure, and the
    // size of the extra data, at offset 16, must say 0 to agree.
    ASSERT_EQ(wave.size(), 18u);
    EXPECT_EQ(LittleEndian(wave, 0, 2), 0x1600u);
    EXPECT_EQ(LittleEndian(wave, 2, 2), media.channels);
    EXPECT_EQ(LittleEndian(wave, 4, 4), media.sampleRate);
    // Offset 8 holds the average bytes per second. The division is in whole numbers, so a bit rate
    // that is no multiple of 8 is rounded down: 64001 bit/s must appear as 8000.
    EXPECT_EQ(LittleEndian(wave, 8, 4), info["bitRate"].get<unsigned>() / 8);
    EXPECT_EQ(LittleEndian(wave, 16, 2), 0u);
  }

  const std::string bytes = ReadFile(path);
  const long long duration = info["duration"].get<long long>();
  if (media.aac) {
    // Measured: within one frame of what the frame count gives, and a bit rate that fits.
    const std::vector<size_t> frames = AdtsFrameLengths(bytes);
    // Guards the division by the frame count in the bit rate below.
    ASSERT_FALSE(frames.empty());
    // An AAC frame here stands for 1024 samples, so at 48000 Hz it lasts 1024 / 48000 s, about
    // 213333 units of 100 ns. The tolerance adds one unit to a frame for rounding.
    const double frameUnits = 1024.0 / media.sampleRate * 1e7;
    EXPECT_NEAR(static_cast<double>(duration), frames.size() * frameUnits, frameUnits + 1);
    // The file's bits over the time its frames cover, headers included. For instance, 100 frames
    // at 48000 Hz last 2.1333 s, so 25600 bytes would give 96000 bit/s, and the tool's figure
    // could be up to 2880 away.
    const double bitRate = bytes.size() * 8.0 / (frames.size() * 1024.0 / media.sampleRate);
    EXPECT_NEAR(info["bitRate"].get<double>(), bitRate, bitRate * 0.03);
  } else {
    // For AMR the rate is a fixed figure of the case and must match exactly. Where amrFrameBytes
    // is 0 there is no frame size to divide by, so the duration goes unchecked here.
    EXPECT_EQ(info["bitRate"], media.amrBitRate);
    if (media.amrFrameBytes != 0) {
      // Every AMR frame lasts 20 ms.
      const size_t frameBytes = bytes.size() - AmrMagicOf(media).size();
      // A remainder would vanish in the division below and hide a wrong frame size. With 32-byte
      // frames, 9094 bytes less a 6-byte magic leave 9088, which is 284 frames and a duration of
      // 56800000.
      ASSERT_EQ(frameBytes % media.amrFrameBytes, 0u);
      const auto frames = static_cast<long long>(frameBytes / media.amrFrameBytes);
      EXPECT_EQ(duration, frames * 200000);
    }
  }
}

// Takes the JSON output as the reference and looks for each of its figures in the text output, so
// a fault shared by both is left for the JSON test to find.
TEST_P(InfoTest, TextTellsTheSameAsJson) {
  const MediaCase& media = GetParam();
  const std::string path = SourcePath(media.file);
  const ToolRun text = RunTool({"info", path}, options_);
  // The option follows the path here and precedes it in the other tests, so both orders have to
  // work.
  const ToolRun json = RunTool({"info", path, "--json"}, options_);
  ASSERT_EQ(text.exitStatus, 0) << text.Describe();
  ASSERT_EQ(json.exitStatus, 0) << json.Describe();
  const nlohmann::json info = json.JsonLines().at(0);

  EXPECT_EQ(text.Field("file"), path);
  EXPECT_EQ(text.Field("format"), info["format"]);
  EXPECT_EQ(text.Field("bit rate"), std::to_string(info["bitRate"].get<unsigned>()) + " bit/s");
  const long long duration = info["duration"].get<long long>();
  EXPECT_EQ(text.Field("duration"),
            Clock(duration) + " (" + std::to_string(duration) + " x 100 ns)");
  EXPECT_EQ(text.Field("channels"), std::to_string(media.channels));
  EXPECT_EQ(text.Field("sampling rate"), std::to_string(media.sampleRate) + " Hz");
  // Each type under its "media type: n of N" line, its fields in the lines after it.
  const nlohmann::json& types = info["mediaTypes"];
  const std::vector<std::string> lines = text.OutLines();
  // Counts the headings met so far and picks the entry of types that belongs to the next one.
  size_t typeLines = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("media type:", 0) != 0) continue;
    // One heading too many would index past the end of types, so the test stops before the read.
    ASSERT_LT(typeLines, types.size()) << lines[i];
    // The increment happens after the read, which leaves typeLines as the one-based number
    // expected in the heading: the first pass reads types[0] and then expects "1 of 2" for AAC.
    const nlohmann::json& type = types[typeLines++];
    EXPECT_EQ(lines[i], "media type:    " + std::to_string(typeLines) + " of " +
                            std::to_string(types.size()));
    // The four field lines are read by position, so a heading too near the end of the output must
    // stop the test first.
    ASSERT_LT(i + 4, lines.size());
    const std::string block = type["formatBlock"].get<std::string>();
    // 53 characters are the 15 columns of the label and its padding plus the 38 of the GUID.
    // Whatever the tool prints after the GUID on these three lines is not compared.
    EXPECT_EQ(lines[i + 1].substr(0, 53), "major type:    " + type["majortype"].get<std::string>());
    EXPECT_EQ(lines[i + 2].substr(0, 53), "subtype:       " + type["subtype"].get<std::string>());
    EXPECT_EQ(lines[i + 3].substr(0, 53), "format type:   " + type["formattype"].get<std::string>());
    // Two hex digits make a byte, so a block of 36 digits has to be announced as 18 bytes.
    EXPECT_EQ(lines[i + 4], "format block:  " + block + " (" + std::to_string(block.size() / 2) +
                                " bytes)");
  }
  // The check inside the loop catches too many headings; this one catches too few.
  EXPECT_EQ(typeLines, types.size());
  EXPECT_EQ(text.Field("pin"), "Audio");
}

TEST(InfoTags, TheFieldsOfTheTagsAreShownInTextAndJson) {
  struct Case {
    const char* file;
    nlohmann::json tags;
  };
  // A braced list of pairs that each begin with a string becomes a JSON object. Where no tags are
  // expected, object() is spelled out because empty braces would give null, which does not equal
  // an empty object.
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
      {"tests/data/aac_apev2_ffmpeg.aac",
       {{"title", "Tone for two"}, {"artist", "Norvane"}, {"album", "Test data"}, {"year", "2024"},
        {"genre", "Ambient"}, {"track", "1/9"}, {"comment", "Made by ffmpeg"},
        {"copyright", "2024 Norvane"}}},
      {"tests/data/aac_apev2_front_gstreamer.aac",
       {{"title", "GStreamer"}, {"artist", "Norvane"}, {"album", "Tagged"}, {"genre", "Speech"},
        {"track", "3"}, {"comment", "gst-launch"}, {"copyright", "Norvane"}}},
      {"tests/data/aac_id3mux_gstreamer.aac",
       {{"title", "GStreamer"}, {"artist", "Norvane"}, {"album", "Tagged"}, {"genre", "Speech"},
        {"track", "3"}, {"comment", "gst-launch"}, {"copyright", "Norvane"}}},
      {"tests/data/aac_tagged_id3v1_enhanced.aac",
       {{"title", "An enhanced tag goes on past thirty bytes"},
        {"artist", "Norvane and the long names of its artists"}, {"album", "Tags, enhanced"},
        {"year", "2005"}, {"track", "5"}}},
      {"tests/data/aac_tagged_ape_damaged_id3v1.aac",
       {{"title", "Damaged APE"}, {"artist", "Norvane"}}},
      // The timed tags between the frames are not the file's.
      {"tests/data/aac_hls_timed_id3.aac", nlohmann::json::object()},
      {"tests/data/amrnb_4750.amr", nlohmann::json::object()},
  };
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = SourcePath(c.file);
    const ToolRun json = RunTool({"info", "--json", path}, options);
    ASSERT_EQ(json.exitStatus, 0) << json.Describe();
    // The objects are compared whole, so a field the table does not list for a file is a failure,
    // not an extra.
    EXPECT_EQ(json.JsonLines().at(0)["tags"], c.tags);
    const ToolRun text = RunTool({"info", path}, options);
    ASSERT_EQ(text.exitStatus, 0) << text.Describe();
    // These are all the field names the table uses; a new name there has to be added here or its
    // text output goes untested. The lookup asks contains() first because [] on a const object
    // must not be given a key it lacks.
    for (const char* name : {"title", "artist", "album", "year", "genre", "track", "comment",
                             "copyright"}) {
      EXPECT_EQ(text.Field(name), c.tags.contains(name) ? c.tags[name].get<std::string>() : "")
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, InfoTest, ::testing::ValuesIn(MediaCases()),
                         [](const auto& info) { return CaseName(info.param); });

struct RefusedFile {
  // Serves twice: it selects the file in Make and becomes the name of the test case, so it may
  // hold only letters, digits and underscores and has to be unique.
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
    if (name == "empty") return scratch_.Write("empty.amr", "");
    if (name == "text") return scratch_.Write("notes.aac", "These are not audio frames.\n");
    // A magic with no frame after it is refused like any unknown file.
    if (name == "magic_only") return scratch_.Write("magic.amr", kAmrMagic);
    // The multi-channel storage formats, whose magics begin like the single-channel ones.
    if (name == "multichannel") {
      // The bytes after the magic set this case apart from the bare magic: there is data to read,
      // and the file must still be refused.
      return scratch_.Write("multi.amr", "#!AMR_MC1.0\n" + std::string(64, '\x3c'));
    }
    if (name == "multichannel_wideband") {
      return scratch_.Write("multi.awb", "#!AMR-WB_MC1.0\n" + std::string(64, '\x0c'));
    }
    // Known kinds of audio file, named after a file name that would claim them.
    if (name == "adif") return scratch_.Write("adif.aac", "ADIF" + std::string(300, '\x11'));
    if (name == "m4a") return scratch_.Write("m4a.aac", ReadFile(SourcePath("tests/data/m4a_aac.m4a")));
    if (name == "latm") return scratch_.Write("latm.aac", ReadFile(SourcePath("tests/data/latm_aac.loas")));
    // Used where it lies, under its own name, unlike the copies above.
    if (name == "mp3") return SourcePath("tests/data/mp3_id3v2.mp3");
    std::string noise;
    // Any name without a branch above ends up here. The bytes are the same on each run and stay
    // within 0 to 250, so 0xFF, the first byte of an ADTS sync word, never occurs; the first byte
    // is 13, so no AMR magic starts the file either.
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
    return scratch_.Write("noise.aac", noise);
  }

  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
};

// The two modes refuse differently: text leaves standard output empty and puts one line on
// standard error, while JSON still puts one object on standard output. Both exit with 1.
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
  // Exactly these two keys: none of the stream's fields may appear for a file that was not loaded.
  EXPECT_EQ(lines[0], (nlohmann::json{{"file", path}, {"result", refused.result}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoRefusesTest,
    ::testing::Values(RefusedFile{"missing", "not found", "0x80004005"},
                      RefusedFile{"missing_folder", "not found", "0x80004005"},
                      RefusedFile{"empty", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"text", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"magic_only", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"multichannel", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"multichannel_wideband", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"noise", "not an AMR or AAC file", "0x00000001"},
                      RefusedFile{"adif", "AAC in ADIF framing is not supported (only ADTS)",
                                  "0x00000001"},
                      RefusedFile{"m4a", "an MP4/M4A file is not supported (only AAC in ADTS framing)",
                                  "0x00000001"},
                      RefusedFile{"latm", "AAC in LATM/LOAS framing is not supported (only ADTS)",
                                  "0x00000001"},
                      RefusedFile{"mp3",
                                  "MPEG audio (MP3) is not supported (only AMR and AAC in ADTS framing)",
                                  "0x00000001"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not a file is refused at once, saying what it is, by every command that reads one;
// a FIFO with no writer must not make the tool wait. Files of 4 GiB or more are refused for
// their size (a sparse file stands in for a big one).
struct NotAFile {
  // Selects the file in Make and names the test case, as in RefusedFile.
  const char* name;
  const char* reason;
};

class NotAFileTest : public ::testing::TestWithParam<NotAFile> {
 protected:
  std::string Make(const std::string& name) {
    if (name == "folder") return scratch_.Path().string();
    if (name == "device") return "/dev/null";
    if (name == "fifo") {
      const std::string path = scratch_.File("pipe.amr");
      // EXPECT rather than ASSERT in this function: the ASSERT macros return without a value,
      // which a function returning a string cannot do. Nothing opens the FIFO for writing, so a
      // plain blocking open for reading would wait for good.
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      return path;
    }
    if (name == "socket") {
      const std::string path = scratch_.File("socket.aac");
      // Kept in the member so that the descriptor stays open while the commands run; the
      // destructor closes it.
      socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      // Strictly less leaves room for the closing zero. A longer path would be cut by the copy
      // below, and the socket would be bound under another name than the one returned.
      EXPECT_LT(path.size(), sizeof address.sun_path);
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      return path;
    }
    const std::string path = scratch_.Write("huge.amr", "#!AMR\n");
    // Growing the file this way writes no data. "4GiB" is the smallest size refused, 4294967296
    // bytes; the other name gives 5368709120 + 7 = 5368709127, the figure its message must show.
    // The ull suffix matters, as neither value fits in 32 bits. The file begins with a valid AMR
    // magic, so its size is what the refusal must name.
    std::filesystem::resize_file(path, name == "4GiB" ? 4ull << 30 : (5ull << 30) + 7);
    return path;
  }
  ~NotAFileTest() override {
    if (socket_ >= 0) ::close(socket_);
  }

  ScratchFolder scratch_;
  ToolOptions options_{scratch_.File("registry.json")};
  int socket_ = -1;
};

TEST_P(NotAFileTest, EveryReadingCommandRefusesItAtOnce) {
  const NotAFile& kind = GetParam();
  const std::string path = Make(kind.name);
  const std::string out = scratch_.File("out.amr");
  // A limit for each run, so that a command stuck on the FIFO is reported through timedOut below.
  options_.timeoutSeconds = 60;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", path}, std::vector<std::string>{"info", "--json", path},
        std::vector<std::string>{"frames", "--json", path},
        std::vector<std::string>{"extract", path, "-o", out}}) {
    const ToolRun run = RunTool(args, options_);
    EXPECT_FALSE(run.timedOut) << args[0] << " waits on " << kind.name;
    EXPECT_EQ(run.exitStatus, 1) << args[0] << ": " << run.Describe();
    // Holds for info --json as well: these refusals go to standard error with no JSON object,
    // unlike those in InfoRefusesTest.
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, "norvane: " + path + ": " + kind.reason + "\n") << args[0];
  }
  // The extract run must have been refused before it made its output.
  EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    ::testing::Values(NotAFile{"folder", "is a directory, not a file"},
                      NotAFile{"fifo", "is a FIFO (named pipe), not a file"},
                      NotAFile{"device", "is a character device, not a file"},
                      NotAFile{"socket", "is a socket, not a file"},
                      NotAFile{"4GiB", "is 4294967296 bytes long: files of 4 GiB or more cannot "
                                       "be read"},
                      NotAFile{"5GiB", "is 5368709127 bytes long: files of 4 GiB or more cannot "
                                       "be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Linux file name is bytes: one that is not UTF-8 is found, read and written as it is, and
// printed with its stray bytes escaped.
TEST(InfoNameTest, NamesThatAreNotUtf8AreFoundAndPrintedEscaped) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string speech = ReadFile(SourcePath("samples/speech.amr"));
  const std::string folder = scratch.Path().string();
  // Neither stray byte can be read as UTF-8: 0xE9 would need two continuation bytes but is
  // followed by a hyphen, and 0xFF occurs nowhere in the encoding.
  const std::string path = scratch.Write("caf\xE9-\xFF.amr", speech);
  // The doubled backslashes stand for one printed backslash, so each stray byte is shown as four
  // plain characters.
  const std::string shown = folder + "/caf\\xE9-\\xFF.amr";

  const ToolRun text = RunTool({"info", path}, options);
  ASSERT_EQ(text.exitStatus, 0) << text.Describe();
  EXPECT_EQ(text.Field("file"), shown);
  EXPECT_EQ(text.Field("format"), "AMR");
  const ToolRun json = RunTool({"info", "--json", path}, options);
  ASSERT_EQ(json.exitStatus, 0) << json.Describe();
  EXPECT_EQ(json.JsonLines().at(0)["file"], shown);

  // Text that is UTF-8 stays as it is; a name with a line feed cannot break a message in two.
  const std::string missing = folder + "/d\xC3\xA9j\xC3\xA0\n\xE6\x97.amr";
  const ToolRun absent = RunTool({"info", missing}, options);
  EXPECT_EQ(absent.exitStatus, 1) << absent.Describe();
  // The two accented letters are whole UTF-8 sequences and come back unchanged. The line feed is
  // valid UTF-8 but is escaped all the same, and 0xE6 0x97 is a three-byte sequence cut short by
  // the dot, so each of its bytes is escaped.
  EXPECT_EQ(absent.err,
            "norvane: " + folder + "/d\xC3\xA9j\xC3\xA0\\x0A\\xE6\\x97.amr: not found\n");

  // Byte for byte through frames and extract, and a module found under such a name too.
  const ToolRun frames = RunTool({"frames", "--json", path}, options);
  ASSERT_EQ(frames.exitStatus, 0) << frames.Describe();
  // The 6 bytes taken off are the AMR magic, which is no part of a frame.
  EXPECT_EQ(frames.JsonLines().back()["bytes"], speech.size() - 6);
  const std::string out = scratch.File("out-\xFE.amr");
  const ToolRun extract = RunTool({"extract", path, "-o", out}, options);
  ASSERT_EQ(extract.exitStatus, 0) << extract.Describe();
  // Reading by the raw name shows that the escaping touches only what is printed, not the name of
  // the file made.
  EXPECT_EQ(ReadFile(out), speech);
  EXPECT_NE(extract.out.find("to " + folder + "/out-\\xFE.amr\n"), std::string::npos)
      << extract.out;
  const std::string module = scratch.File("lib\xE9.so");
  std::filesystem::copy_file(NORVANE_MODULE_PATH, module);
  const ToolRun loaded = RunTool({"info", "--module", module, path}, options);
  EXPECT_EQ(loaded.exitStatus, 0) << loaded.Describe();
  EXPECT_EQ(loaded.Field("format"), "AMR");
}

// The audio file is a good one throughout, so each failure below can only come from the module,
// and the message has to name the module instead of the audio file.
TEST(InfoModuleTest, LoadsTheModuleItIsGiven) {
  ScratchFolder scratch;
  const ToolOptions options{scratch.File("registry.json")};
  const std::string speech = SourcePath("samples/speech.amr");
  const ToolRun run = RunTool({"info", "--module", NORVANE_MODULE_PATH, speech}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.Field("format"), "AMR");

  const std::string missing = scratch.File("libnothing.so");
  const ToolRun absent = RunTool({"info", "--module", missing, speech}, options);
  EXPECT_EQ(absent.exitStatus, 1) << absent.Describe();
  EXPECT_EQ(absent.err, "norvane: module " + missing + ": not found\n");

  // This file exists but cannot be loaded, which must be told apart from the missing one above.
  const std::string bogus = scratch.Write("libbogus.so", "not a shared object");
  const ToolRun unloadable = RunTool({"info", "--module", bogus, speech}, options);
  EXPECT_EQ(unloadable.exitStatus, 1) << unloadable.Describe();
  EXPECT_EQ(unloadable.err, "norvane: module " + bogus + ": not a loadable module\n");
}

}  // namespace
