// A real decoder agrees: every file of tests/data listed in pcm_md5.txt goes through the
// filter into a recording sink, and the delivered samples, one packet each, are decoded with
// libavcodec (for AAC with the configuration the media type carries as extradata), as they
// are and, for AAC, without their ADTS headers; an AAC file also goes into a sink that takes
// only the ADTS type, whose frames are decoded from their headers alone. The PCM must be what
// ffmpeg decoded from the file itself when it was made.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_type.h"
#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using stream_test::kWaitMs;
using stream_test::StreamRig;
using testing_support::DataFile;

// One row of tests/data/pcm_md5.txt: a file, the libavcodec decoder for it, and the md5 of
// the samples ffmpeg decoded from it.
struct DecodedFile {
  std::string file;
  std::string decoder;
  std::string md5;
};

std::vector<DecodedFile> ReadTable() {
  std::vector<DecodedFile> rows;
  std::ifstream in(DataFile("pcm_md5.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    DecodedFile row;
    fields >> row.file >> row.decoder >> row.md5;
    rows.push_back(row);
  }
  return rows;
}

// The decoder's samples, interleaved in its own sample format, fed into an md5.
class PcmDigest {
 public:
  PcmDigest() : md5_(av_md5_alloc()) { av_md5_init(md5_); }
  ~PcmDigest() { av_free(md5_); }
  PcmDigest(const PcmDigest&) = delete;
  PcmDigest& operator=(const PcmDigest&) = delete;

  void Add(const AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    const int channels = frame->ch_layout.nb_channels;
    if (!av_sample_fmt_is_planar(format)) {
      av_md5_update(md5_, frame->data[0], static_cast<size_t>(frame->nb_samples) * channels * bytes);
      samples_ += frame->nb_samples;
      return;
    }
    std::vector<uint8_t> interleaved(static_cast<size_t>(frame->nb_samples) * channels * bytes);
    for (int s = 0; s < frame->nb_samples; ++s) {
      for (int c = 0; c < channels; ++c) {
        std::memcpy(&interleaved[(static_cast<size_t>(s) * channels + c) * bytes],
                    frame->extended_data[c] + static_cast<size_t>(s) * bytes, bytes);
      }
    }
    av_md5_update(md5_, interleaved.data(), interleaved.size());
    samples_ += frame->nb_samples;
  }

  std::string Hex() {
    uint8_t digest[16];
    av_md5_final(md5_, digest);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
  }
  long long Samples() const { return samples_; }

 private:
  AVMD5* md5_;
  long long samples_ = 0;
};

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Opens the decoder for the stream the media type describes; for AAC the AudioSpecificConfig
// in front of the two 0xEE bytes is its extradata.
std::unique_ptr<AVCodecContext, CodecContextFree> OpenDecoder(const std::string& name,
                                                              const AM_MEDIA_TYPE& type) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
  if (codec == nullptr) {
    ADD_FAILURE() << "libavcodec has no decoder " << name << " (Debian: libavcodec-extra)";
    return nullptr;
  }
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  WAVEFORMATEX wave{};
  if (type.cbFormat < sizeof wave) {
    ADD_FAILURE() << "no WAVEFORMATEX";
    return nullptr;
  }
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  context->sample_rate = static_cast<int>(wave.nSamplesPerSec);
  av_channel_layout_default(&context->ch_layout, wave.nChannels);
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_AAC_00FF)) {
    EXPECT_GE(wave.cbSize, 4);
    EXPECT_EQ(type.cbFormat, sizeof wave + wave.cbSize);
    const size_t config = wave.cbSize - 2u;
    const BYTE* tail = type.pbFormat + sizeof wave + config;
    EXPECT_EQ(tail[0], 0xEE);
    EXPECT_EQ(tail[1], 0xEE);
    context->extradata = static_cast<uint8_t*>(av_mallocz(config + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, type.pbFormat + sizeof wave, config);
    context->extradata_size = static_cast<int>(config);
  }
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_AAC_1600)) {
    // Nothing beyond the WAVEFORMATEX: the decoder takes the stream from the frames' headers.
    EXPECT_EQ(wave.wFormatTag, 0x1600);
    EXPECT_EQ(wave.cbSize, 0);
    EXPECT_EQ(type.cbFormat, sizeof wave);
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "cannot open decoder " << name;
    return nullptr;
  }
  return context;
}

// Sends one packet (null: the end) and takes every frame the decoder has. A packet the
// decoder refuses (a frame type it does not decode) is passed over, as ffmpeg does.
void Decode(AVCodecContext* context, const AVPacket* packet, AVFrame* frame, PcmDigest& digest) {
  avcodec_send_packet(context, packet);
  while (avcodec_receive_frame(context, frame) == 0) {
    digest.Add(frame);
    av_frame_unref(frame);
  }
}

class DecoderCheckTest : public LeakCheckedTest {};

TEST_F(DecoderCheckTest, EveryMediaFileOfTheTestDataIsListed) {
  std::set<std::string> listed;
  for (const DecodedFile& row : ReadTable()) listed.insert(row.file);
  size_t media = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DataFile(""))) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".aac" && ext != ".amr" && ext != ".awb") continue;
    ++media;
    EXPECT_EQ(listed.count(entry.path().filename().string()), 1u) << entry.path().filename();
  }
  EXPECT_GT(media, 0u);
}

// Decodes the packets, one each, and answers the md5 of the PCM ("" when no sample came).
std::string DecodeAll(const std::string& decoder, const AM_MEDIA_TYPE& type,
                      const std::vector<std::vector<BYTE>>& packets) {
  auto context = OpenDecoder(decoder, type);
  if (context == nullptr) return "";
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  PcmDigest digest;
  for (const std::vector<BYTE>& bytes : packets) {
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) != 0) return "";
    std::memcpy(packet->data, bytes.data(), bytes.size());
    Decode(context.get(), packet.get(), frame.get(), digest);
    av_packet_unref(packet.get());
  }
  Decode(context.get(), nullptr, frame.get(), digest);
  return digest.Samples() > 0 ? digest.Hex() : "";
}

// The raw data block of a one-block ADTS frame, its header (and CRC) taken off.
std::vector<BYTE> RawBlock(const std::vector<BYTE>& frame) {
  const size_t header = (frame.at(1) & 1) ? 7 : 9;
  EXPECT_EQ(frame.at(6) & 3, 0) << "a frame of several raw data blocks";
  return std::vector<BYTE>(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end());
}

TEST_F(DecoderCheckTest, TheDeliveredSamplesDecodeToWhatTheFileDecodesTo) {
  av_log_set_level(AV_LOG_QUIET);
  const std::vector<DecodedFile> rows = ReadTable();
  ASSERT_FALSE(rows.empty());
  for (const DecodedFile& row : rows) {
    SCOPED_TRACE(row.file);
    StreamRig rig(DataFile(row.file));
    ASSERT_TRUE(rig.ok);
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(rig.Pin()->ConnectionMediaType(&type), S_OK);
    std::vector<std::vector<BYTE>> packets;
    for (const SinkRecord& sample : rig.sink->Samples()) packets.push_back(sample.bytes);
    ASSERT_FALSE(packets.empty());

    EXPECT_EQ(DecodeAll(row.decoder, type, packets), row.md5);
    if (IsEqualGUID(type.subtype, MEDIASUBTYPE_AAC_00FF)) {
      // Without the ADTS headers the decoder knows the stream from the media type alone: the
      // configuration (with its program config element) must describe it as the headers do.
      std::vector<std::vector<BYTE>> blocks;
      for (const std::vector<BYTE>& frame : packets) blocks.push_back(RawBlock(frame));
      EXPECT_EQ(DecodeAll(row.decoder, type, blocks), row.md5) << "raw data blocks";
    }
    FreeMediaType(type);
  }
}

// A sink that takes only the ADTS type, as decoders of that subtype do: the pin connects with
// its second type and delivers every frame whole, header included, straight from the file.
TEST_F(DecoderCheckTest, ASinkTakingOnlyTheAdtsTypeGetsWholeFramesThatDecodeFromTheirHeaders) {
  av_log_set_level(AV_LOG_QUIET);
  AM_MEDIA_TYPE adts{};
  adts.majortype = MEDIATYPE_Audio;
  adts.subtype = MEDIASUBTYPE_AAC_1600;
  adts.formattype = FORMAT_WaveFormatEx;
  size_t aacFiles = 0;
  for (const DecodedFile& row : ReadTable()) {
    if (std::filesystem::path(row.file).extension() != ".aac") continue;
    ++aacFiles;
    SCOPED_TRACE(row.file);
    StreamRig rig(DataFile(row.file), &adts);
    ASSERT_TRUE(rig.ok);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(rig.Pin()->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_AAC_1600));
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));

    std::vector<std::vector<BYTE>> packets;
    // Each frame is the file's bytes, in the file's order: tags (between frames too) are not.
    const std::vector<uint8_t> file = testing_support::ReadWholeFile(DataFile(row.file));
    auto searchFrom = file.begin();
    for (const SinkRecord& sample : rig.sink->Samples()) {
      const std::vector<BYTE>& frame = sample.bytes;
      ASSERT_GE(frame.size(), 7u);
      ASSERT_EQ(frame[0], 0xFF) << "sample " << sample.sampleIndex << " starts past its header";
      ASSERT_EQ(frame[1] & 0xF6, 0xF0) << "sample " << sample.sampleIndex;
      const size_t length = ((frame[3] & 3u) << 11) | (frame[4] << 3) | (frame[5] >> 5);
      ASSERT_EQ(length, frame.size()) << "sample " << sample.sampleIndex;
      packets.push_back(frame);
      const auto found = std::search(searchFrom, file.end(), frame.begin(), frame.end());
      ASSERT_NE(found, file.end()) << "sample " << sample.sampleIndex << " is not in the file";
      // Only what lies between frames is stepped over: a tag, never a frame.
      if (searchFrom != file.begin() && found != searchFrom) {
        EXPECT_TRUE(found - searchFrom >= 3 && std::equal(searchFrom, searchFrom + 3, "ID3"))
            << "sample " << sample.sampleIndex << " comes after bytes that are no tag";
      }
      searchFrom = found + static_cast<std::ptrdiff_t>(frame.size());
    }
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(DecodeAll(row.decoder, type, packets), row.md5);
    FreeMediaType(type);
  }
  EXPECT_GT(aacFiles, 0u);
}

}  // namespace
