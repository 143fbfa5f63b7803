// The media types each stream is offered with, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "formats/media_subtypes.h"
#include "formats/stream_reader.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::AdtsFileBuilder;
using testing_support::AdtsFrameOptions;
using testing_support::AmrBand;
using testing_support::AmrFileBuilder;
using testing_support::OpenedStream;

// A media type built from a stream, with a copy of its format block; frees the block.
struct BuiltType {
  // The default initialiser leaves pbFormat null, so a failed build gives an empty block and a
  // harmless free. This member must stay declared before `result`: members are initialised in
  // declaration order, and BuildMediaType fills `type` while `result` is being initialised.
  // Declared after it, `type{}` would wipe what was just built and lose the pointer to the block.
  AM_MEDIA_TYPE type{};
  HRESULT result;
  std::vector<uint8_t> block;
  // Index 0, the default, asks for the first type a stream offers; an AAC stream has a second one
  // at index 1. A failure does not stop the constructor, so tests check `result` before they rely
  // on `block`.
  explicit BuiltType(const StreamState& state, size_t index = 0)
      : result(BuildMediaType(state, &type, index)) {
    if (type.pbFormat != nullptr) block.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  }
  // CoTaskMemFree accepts null, so this also holds when no block was made. `block` is a separate
  // copy and does not depend on this memory.
  ~BuiltType() { CoTaskMemFree(type.pbFormat); }
};

// Holds only for types with a 22-byte block: the 18 bytes of a WAVEFORMATEX and four more. Tests
// of the bare ADTS type and of blocks with a program config element expect other lengths, so they
// check their fields themselves.
void ExpectCommonFields(const AM_MEDIA_TYPE& type) {
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_WaveFormatEx));
  EXPECT_EQ(type.bFixedSizeSamples, FALSE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 0u);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_EQ(type.cbFormat, 22u);
}

TEST(MediaType, AmrIsOneChannelAtTheBandsRateWhateverTheMode) {
  struct Case {
    AmrBand band;
    std::vector<uint32_t> firstTypes;  // speech modes, comfort noise and no data
    GUID subtype;                      // the FOURCC subtype, 'samr' or 'sawb'
    std::vector<uint8_t> block;
  };
  // The block is a little-endian WAVEFORMATEX: tag 2, one channel, then the rate, where 0x40 0x1F
  // is 0x1F40 = 8000 and 0x80 0x3E is 0x3E80 = 16000. The byte rate and alignment are 0 and the
  // sample size is 16 bits. cbSize is 0 too, although four zero bytes follow it, so cbFormat is
  // still 22.
  const Case cases[] = {
      {AmrBand::Narrow, {0, 3, 7, 8, 15},
       {0x726D6173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
       {0x02, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {AmrBand::Wide, {0, 3, 7, 8, 9, 15},
       {0x62776173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
       {0x02, 0x00, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    for (uint32_t first : c.firstTypes) {
      AmrFileBuilder file(c.band);
      // Only the first frame differs between runs of a band; the same frames follow it each time.
      // A block that changed with `first` would therefore show that the frame type had leaked into
      // the media type.
      file.Frame(first).Frames(5, 10);
      OpenedStream stream(file.Bytes());
      ASSERT_EQ(stream.openResult, S_OK);
      BuiltType built(stream.state);
      ASSERT_EQ(built.result, S_OK);
      ExpectCommonFields(built.type);
      EXPECT_TRUE(IsEqualGUID(built.type.subtype, c.subtype)) << first;
      EXPECT_EQ(built.block, c.block) << first;
    }
  }
  // The table spells the GUIDs out, so the shared constants are checked against independent values
  // and a changed constant cannot pass by agreeing with itself.
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_SAMR, cases[0].subtype));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_SAWB, cases[1].subtype));
}

TEST(MediaType, AacCarriesChannelsRateAndTheDecoderConfiguration) {
  struct Case {
    AdtsFrameOptions first;  // the first frame's header; the others carry `options`
    AdtsFrameOptions options;
    std::vector<uint8_t> block;
    const char* what;
  };
  AdtsFrameOptions channels0;
  channels0.channels = 0;
  AdtsFrameOptions channels7;
  channels7.channels = 7;
  AdtsFrameOptions mono7350;
  mono7350.samplingIndex = 12;
  mono7350.channels = 1;
  // Taken from this header, the block would say 48000 Hz and one channel, with configuration bytes
  // 0x09 0x88 (object type 1, index 3, channels 1). The last case expects none of these.
  AdtsFrameOptions mainMono48;
  mainMono48.profile = 0;
  mainMono48.samplingIndex = 3;
  mainMono48.channels = 1;
  // The tag is 0 and cbSize is 4: two configuration bytes, then 0xEE 0xEE. The configuration packs
  // five bits of object type, four of sampling index and four of channels. So 0x12 0x10 is 00010
  // 0100 0010 000, which reads as object type 2, index 4 (44100 Hz) and two channels.
  const Case cases[] = {
      {{}, {}, {0x00, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x12, 0x10, 0xEE, 0xEE},
       "LC, 44100 Hz, stereo"},
      {channels0, channels0, {0x00, 0x00, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x12, 0x00, 0xEE, 0xEE},
       "channel configuration 0"},
      // Configuration 7 is 7.1: eight channels; the configuration bytes carry the 7.
      {channels7, channels7, {0x00, 0x00, 0x08, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x12, 0x38, 0xEE, 0xEE},
       "channel configuration 7"},
      {mono7350, mono7350, {0x00, 0x00, 0x01, 0x00, 0xB6, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x16, 0x08, 0xEE, 0xEE},
       "sampling index 12, 7350 Hz"},
      // Channels, rate and configuration bytes all from the second frame's header.
      {mainMono48, {}, {0x00, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x12, 0x10, 0xEE, 0xEE},
       "a first frame of another profile, rate and channel count"},
  };
  for (const Case& c : cases) {
    AdtsFileBuilder file;
    file.Frame(300, c.first).Frames(4, 300, c.options);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    BuiltType built(stream.state);
    ASSERT_EQ(built.result, S_OK);
    ExpectCommonFields(built.type);
    // The 0xFF tag appears in the subtype alone; the wFormatTag inside the block stays 0, so the
    // two must be checked separately.
    const GUID tag00FF = {0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(IsEqualGUID(built.type.subtype, tag00FF)) << c.what;
    EXPECT_EQ(built.block, c.block) << c.what;
  }
}

TEST(MediaType, RealAacFileAtFortyEightKilohertzMono) {
  OpenedStream stream(testing_support::DataFile("aac_lc_48000_mono.aac"));
  ASSERT_EQ(stream.openResult, S_OK);
  BuiltType built(stream.state);
  ASSERT_EQ(built.result, S_OK);
  // 0x80 0xBB is 0xBB80 = 48000. The configuration 0x11 0x88 splits into 00010 0011 0001: object
  // type 2, sampling index 3, one channel.
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0x00, 0x80, 0xBB, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x04, 0x00, 0x11, 0x88, 0xEE, 0xEE};
  EXPECT_EQ(built.block, expected);
}

TEST(MediaType, RealAacFilesAtSevenThousandThreeHundredFiftyHertzAndInSevenPointOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
  };
  // In the 7.1 file nChannels is 8, while 0x15 0xB8 splits into 00010 1011 0111: sampling index 11
  // (8000 Hz) and channel configuration 7, not 8.
  const Case cases[] = {
      {"aac_lc_7350_mono.aac", {0x00, 0x00, 0x01, 0x00, 0xB6, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x16, 0x08, 0xEE, 0xEE}},
      {"aac_lc_8000_7_1.aac", {0x00, 0x00, 0x08, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, 0x15, 0xB8, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    OpenedStream stream(testing_support::DataFile(c.name));
    ASSERT_EQ(stream.openResult, S_OK) << c.name;
    BuiltType built(stream.state);
    ASSERT_EQ(built.result, S_OK) << c.name;
    EXPECT_EQ(built.block, c.block) << c.name;
  }
}

TEST(MediaType, NullMediaTypeIsRefused) {
  StreamState state;
  // Called directly because BuiltType passes the address of its own member and so cannot hand over
  // null. No stream has been opened for this state.
  EXPECT_EQ(BuildMediaType(state, nullptr), E_POINTER);
}

TEST(MediaType, AmrHasOneTypeAndAacTwo) {
  AmrFileBuilder amr(AmrBand::Narrow);
  amr.Frames(5, 7);
  AdtsFileBuilder aac;
  aac.Frames(5, 300);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    size_t types;
  };
  const Case cases[] = {{"AMR", amr.Bytes(), 1}, {"AAC", aac.Bytes(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedStream stream(c.file);
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(MediaTypeCount(stream.state), c.types);
    // kMaxMediaTypes has to cover the larger of the two counts, so a further type for either
    // format may mean raising it.
    EXPECT_LE(c.types, kMaxMediaTypes);
    for (size_t index = 0; index < c.types; ++index) {
      BuiltType built(stream.state, index);
      EXPECT_EQ(built.result, S_OK) << index;
    }
    // Past the last type nothing is made.
    AM_MEDIA_TYPE none{};
    // The count itself is the first index out of range: 1 for AMR, 2 for AAC. `none` starts zeroed
    // and is expected to stay without a block, so there is nothing to free.
    EXPECT_EQ(BuildMediaType(stream.state, &none, c.types), E_INVALIDARG);
    EXPECT_EQ(none.pbFormat, nullptr);
  }
}

// The second AAC type: the subtype of tag 0x1600 over a bare WAVEFORMATEX, whatever the
// first type's block carries, with the average byte rate from the measured bit rate.
TEST(MediaType, TheAdtsTypeIsABareWaveFormatOfTagSixteenHundred) {
  const GUID tag1600 = {0x00001600, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct Case {
    const char* file;
    std::vector<uint8_t> head;  // tag, channels, rate
  };
  const Case cases[] = {
      {"aac_lc_44100_stereo.aac", {0x00, 0x16, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00}},
      {"aac_lc_48000_mono.aac", {0x00, 0x16, 0x01, 0x00, 0x80, 0xBB, 0x00, 0x00}},
      {"aac_lc_8000_7_1.aac", {0x00, 0x16, 0x08, 0x00, 0x40, 0x1F, 0x00, 0x00}},
      // Channel configuration 0: the program config element in the first frame tells five.
      {"aac_pce_5.0_side.aac", {0x00, 0x16, 0x05, 0x00, 0x80, 0xBB, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedStream stream(testing_support::DataFile(c.file));
    ASSERT_EQ(stream.openResult, S_OK);
    BuiltType built(stream.state, 1);
    ASSERT_EQ(built.result, S_OK);
    // ExpectCommonFields does not fit here, as it asks for 22 bytes and this block has 18.
    EXPECT_TRUE(IsEqualGUID(built.type.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(built.type.subtype, tag1600));
    EXPECT_TRUE(IsEqualGUID(built.type.formattype, FORMAT_WaveFormatEx));
    EXPECT_EQ(built.type.bFixedSizeSamples, FALSE);
    EXPECT_EQ(built.type.bTemporalCompression, FALSE);
    EXPECT_EQ(built.type.lSampleSize, 0u);
    EXPECT_EQ(built.type.pUnk, nullptr);
    ASSERT_EQ(built.type.cbFormat, 18u);
    // An assertion rather than an expectation, because the code below reads fixed offsets up to
    // the block's end.
    ASSERT_EQ(built.block.size(), 18u);
    const std::vector<uint8_t>& b = built.block;
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), c.head);
    // nAvgBytesPerSec is little-endian at offset 8. The top byte is widened to unsigned first,
    // since shifting a promoted int by 24 could reach the sign bit.
    const uint32_t bytesPerSecond = b[8] | (b[9] << 8) | (b[10] << 16) | (uint32_t{b[11]} << 24);
    // The file's bytes over its playing time (the files carry no tags).
    const double seconds = static_cast<double>(stream.state.totalDuration) / 1e7;
    // totalDuration counts 100 ns units. The 44100 Hz stereo file has 25235 bytes and lasts
    // 30418140 units, about 3.04 s, which gives about 8296 bytes per second; the 3% tolerance then
    // accepts roughly 8047 to 8545.
    const double fileRate =
        static_cast<double>(std::filesystem::file_size(testing_support::DataFile(c.file))) / seconds;
    EXPECT_NEAR(bytesPerSecond, fileRate, fileRate * 0.03);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end()),
              (std::vector<uint8_t>{0x01, 0x00, 0x10, 0x00, 0x00, 0x00}));  // align, bits, cbSize
    // The first type stays as it was.
    EXPECT_TRUE(IsEqualGUID(BuiltType(stream.state).type.subtype, MEDIASUBTYPE_AAC_00FF));
  }
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_AAC_1600, tag1600));
}

TEST(MediaType, AProgramConfigElementJoinsTheConfigurationAndTellsTheChannels) {
  // ffmpeg writes channel configuration 0 and a program config element for layouts that have
  // no configuration. The AudioSpecificConfig expected is the one ffmpeg itself builds when
  // it moves the same stream into MP4 (ffmpeg -i FILE -c copy x.m4a; ffprobe -show_data).
  struct Case {
    const char* file;
    WORD channels;
    std::vector<uint8_t> config;
  };
  const std::vector<uint8_t> lavc = {'L', 'a', 'v', 'c', '5', '9', '.', '3', '7', '.', '1', '0', '0'};
  // Takes the head by value, so the appended text changes only this copy. The 0x0D that ends each
  // head is the length of that text, 13 bytes, in the element's comment field.
  auto with = [&](std::vector<uint8_t> head) {
    head.insert(head.end(), lavc.begin(), lavc.end());
    return head;
  };
  const Case cases[] = {
      {"aac_pce_quad.aac", 4, with({0x11, 0x80, 0x04, 0xC4, 0x04, 0x00, 0x21, 0x10, 0x0D})},
      {"aac_pce_5.0_side.aac", 5, with({0x11, 0x80, 0x04, 0xC8, 0x40, 0x00, 0x20, 0x08, 0x80, 0x0D})},
      {"aac_pce_7.1_wide.aac", 8,
       with({0x11, 0x80, 0x04, 0xC8, 0x48, 0x00, 0x20, 0x00, 0xC6, 0x40, 0x0D})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedStream stream(testing_support::DataFile(c.file));
    ASSERT_EQ(stream.openResult, S_OK);
    // With 0 in the header, the channel count expected below can only come from the program config
    // element.
    EXPECT_EQ(stream.state.adtsHeader.channelConfiguration, 0);
    BuiltType built(stream.state);
    ASSERT_EQ(built.result, S_OK);
    const std::vector<uint8_t>& b = built.block;
    // The two extra bytes are the closing 0xEE 0xEE. For the quad file the configuration is 9 + 13
    // = 22 bytes, so cbSize is 24 and the whole block 42.
    const size_t cbSize = c.config.size() + 2;
    ASSERT_EQ(b.size(), 18 + cbSize);
    EXPECT_EQ(built.type.cbFormat, 18 + cbSize);
    EXPECT_EQ(b[2] | (b[3] << 8), c.channels);                  // nChannels
    EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16), 48000);        // nSamplesPerSec
    EXPECT_EQ(static_cast<size_t>(b[16] | (b[17] << 8)), cbSize);  // cbSize
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 18, b.end() - 2), c.config);
    EXPECT_EQ(b[b.size() - 2], 0xEE);
    EXPECT_EQ(b[b.size() - 1], 0xEE);
  }
}

TEST(MediaType, ChannelConfigurationZeroWithoutAProgramConfigElementKeepsTheShortBlock) {
  AdtsFrameOptions channels0;
  channels0.channels = 0;
  AdtsFileBuilder file;
  file.Frames(5, 200, channels0);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  // This is what separates the case from the files above: the header also says 0 there, but here
  // no element was found to extend the configuration or supply a channel count.
  EXPECT_TRUE(stream.state.programConfig.empty());
  BuiltType built(stream.state);
  // Also stands in for a check of `result`: a build that left no block would give size 0 and stop
  // here, before the indexing below.
  ASSERT_EQ(built.block.size(), 22u);
  EXPECT_EQ(built.block[2], 0);  // nChannels 0, as the headers say
  // cbSize covers just the two configuration bytes and 0xEE 0xEE, which makes 18 + 4 = 22.
  EXPECT_EQ(built.block[16], 4);
}

}  // namespace
