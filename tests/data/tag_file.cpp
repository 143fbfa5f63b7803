// Writes the hand-tagged test files of this folder: an ADTS stream with ID3 or APE tags of one
// kind around it, or between its frames (see README.md). Built and run by make_test_files.sh:
//   tag_file KIND STREAM.aac OUT.aac
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/formats/support/ape_tag_writer.h"
#include "tests/formats/support/id3_tag_writer.h"

using testing_support::ApeTagWriter;
using testing_support::Id3Encoding;
using testing_support::Id3v1Fields;
using testing_support::Id3v1Tag;
using testing_support::Id3v2Writer;
using Bytes = std::vector<uint8_t>;

namespace {

// A run of ADTS headers, each pointing at the next, as an image can hold by chance.
Bytes FalseFrames() {
  Bytes frame = {0xFF, 0xF1, 0x50, 0x80, 0x05, 0x1F, 0xFC};  // a 40-byte frame at 44100 Hz
  frame.resize(40, 0x21);
  return frame;
}

// The tag a live-streaming segment of packed audio starts with: a private frame with the
// 33-bit MPEG-2 timestamp (90 kHz) of its first sample.
Bytes TimestampTag(uint64_t timestamp) {
  const std::string owner = "com.apple.streaming.transportStreamTimestamp";
  Bytes content(owner.begin(), owner.end());
  content.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) content.push_back(static_cast<uint8_t>(timestamp >> shift));
  return Id3v2Writer(4).Raw("PRIV", content).Bytes();
}

// The stream as segments of 8 frames joined end to end, each behind its timestamp tag, with
// a text tag after the first frame of each and a user text tag in the middle of the second.
Bytes TimedSegments(const Bytes& stream) {
  Bytes out;
  const auto put = [&out](const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  size_t frame = 0;
  for (size_t at = 0; at + 7 <= stream.size(); ++frame) {
    const size_t length = ((stream[at + 3] & 3u) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
    if (length < 7 || length > stream.size() - at) break;
    if (frame % 8 == 0) put(TimestampTag(900000 + frame * 1024 * 90000 / 44100));
    if (frame % 8 == 1) put(Id3v2Writer(4).Text("TIT2", "Segment " + std::to_string(frame / 8)).Bytes());
    if (frame == 12) put(Id3v2Writer(4).Raw("TXXX", {3, 'c', 'u', 'e', 0, 'i', 'n'}).Padding(16).Bytes());
    put(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
              stream.begin() + static_cast<std::ptrdiff_t>(at + length)));
    at += length;
  }
  return out;
}

bool Make(const std::string& kind, Bytes& front, Bytes& back) {
  if (kind == "v22_unsync") {
    // v2.2, ISO-8859-1, a picture full of 0xFF pairs, the whole tag unsynchronised.
    front = Id3v2Writer(2)
                .Text("TT2", "Two point two").Text("TP1", "Norvane").Text("TAL", "Tags")
                .Text("TYE", "2002").Text("TCO", "(8)").Text("TRK", "2")
                .Comment("Unsynchronised").Text("TCR", "Public domain")
                .Picture(1500, {0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0xF1})
                .Unsynchronise().Bytes();
    return true;
  }
  if (kind == "v23_false_sync") {
    // v2.3, UTF-16 with byte-order marks, an extended header, a picture of false ADTS
    // frames, and zero padding outside the tag.
    front = Id3v2Writer(3)
                .Text("TIT2", "Tr\xC3\xA8s faux", Id3Encoding::Utf16WithBom)
                .Text("TPE1", "Norvane", Id3Encoding::Utf16WithBom)
                .Text("TALB", "Tags", Id3Encoding::Utf16WithBom)
                .Text("TYER", "2003").Text("TCON", "Speech").Text("TRCK", "3/4")
                .Comment("False sync in the picture", Id3Encoding::Utf16WithBom)
                .Picture(2000, FalseFrames()).ExtendedHeader().Padding(100).Bytes();
    front.insert(front.end(), 1000, 0);
    return true;
  }
  if (kind == "v24_footer_id3v1") {
    // v2.4 with a footer, UTF-8 and UTF-16BE, every frame unsynchronised; a trailing ID3v1.1
    // tag whose title holds an ADTS header.
    front = Id3v2Writer(4)
                .Text("TIT2", "Vier \xE2\x9C\x93", Id3Encoding::Utf8)
                .Text("TPE1", "Norvane", Id3Encoding::Utf16BigEndian)
                .Text("TALB", "Tags", Id3Encoding::Utf8).Text("TDRC", "2004-04-04")
                .Text("TCON", "Electronic").Text("TRCK", "4")
                .Comment("Footer and ID3v1", Id3Encoding::Utf8)
                .Text("TCOP", "2004 Norvane", Id3Encoding::Utf8)
                .Picture(1200, {0xFF, 0xD8, 0xFF, 0xF1, 0x50})
                .Unsynchronise().Footer().Bytes();
    Id3v1Fields v1;
    v1.title = "v1 title";
    v1.track = 9;
    back = Id3v1Tag(v1);
    const Bytes header = FalseFrames();
    std::copy(header.begin(), header.begin() + 7, back.begin() + 3);
    return true;
  }
  if (kind == "id3v1_enhanced") {
    // ID3v1.1 with the enhanced block: a title that goes on in the block, an artist written
    // there whole, and an album longer there.
    Id3v1Fields v1;
    v1.title = "An enhanced tag goes on past t";
    v1.artist = "Norvane and the long names of";
    v1.album = "Tags";
    v1.year = "2005";
    v1.track = 5;
    back = testing_support::Id3v1EnhancedBlock(
        "hirty bytes", "Norvane and the long names of its artists", "Tags, enhanced");
    const Bytes tag = Id3v1Tag(v1);
    back.insert(back.end(), tag.begin(), tag.end());
    return true;
  }
  if (kind == "ape_damaged_id3v1") {
    // An APE tag without a header whose third item's value runs past the footer, before an
    // ID3v1 tag: the two items before the damage are read.
    back = ApeTagWriter().Text("Title", "Damaged APE").Text("Artist", "Norvane")
               .Item("Album", {'L', 'o', 's', 't'}, 0).Bytes();
    const size_t albumItem = (8 + 6 + 11) + (8 + 7 + 7);
    back[albumItem] = 0xFF;  // the value's size
    Id3v1Fields v1;
    v1.title = "ID3v1 title";
    const Bytes tag = Id3v1Tag(v1);
    back.insert(back.end(), tag.begin(), tag.end());
    return true;
  }
  if (kind == "id3v1_only") {
    Id3v1Fields v1;
    v1.title = "Only ID3v1";
    v1.artist = "Norvane";
    v1.album = "Tags";
    v1.year = "1999";
    v1.comment = "version 1.1";
    v1.track = 11;
    v1.genre = 101;
    back = Id3v1Tag(v1);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Bytes front;
  Bytes back;
  const bool timed = argc == 4 && std::string(argv[1]) == "hls_timed";
  if (argc != 4 || (!timed && !Make(argv[1], front, back))) {
    std::fprintf(stderr, "usage: tag_file v22_unsync|v23_false_sync|v24_footer_id3v1|id3v1_only|"
                         "id3v1_enhanced|ape_damaged_id3v1|hls_timed STREAM OUT\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (stream.empty()) {
    std::fprintf(stderr, "tag_file: cannot read %s\n", argv[2]);
    return 1;
  }
  const Bytes segments = timed ? TimedSegments(stream) : Bytes();
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  for (const Bytes* part : {&std::as_const(front), timed ? &segments : &stream, &std::as_const(back)}) {
    out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
  }
  return out ? 0 : 1;
}
