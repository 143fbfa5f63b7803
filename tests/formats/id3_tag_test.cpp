// The ID3 tags around an AAC stream: where the leading ID3v2 tags and a trailing ID3v1 tag
// lie, and the fields read from every version, encoding and flag combination, from damaged
// tags too.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/file_block_reader.h"
#include "formats/id3_fields.h"
#include "formats/id3_tag.h"
#include "platform/win32/win32.h"
#include "tests/formats/support/ape_tag_writer.h"
#include "tests/formats/support/id3_tag_writer.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::ApeTagWriter;
using testing_support::FileHandle;
using testing_support::Id3Encoding;
using testing_support::Id3v1Fields;
using testing_support::Id3v1Tag;
using testing_support::Id3v2Writer;
using testing_support::TempFile;
using testing_support::Unsynchronised;
using Bytes = std::vector<uint8_t>;

// The parts lie end to end in the order given, with nothing between them, so the tests can work
// out expected offsets as sums of part sizes. An empty part adds nothing.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Stands for the audio: bytes that are no tag.
Bytes Audio(size_t count = 300) { return Bytes(count, 0x5A); }

// The first call has no output buffer and returns the number of bytes needed; the second fills a
// string of that size. Because the length is passed explicitly, no terminator is counted or
// written. An empty text makes both calls return 0 and gives an empty string.
std::string Utf8(const TagText& text) {
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr,
                                        nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Scan pairs these names with tags.fields by index, so they must stay in the order of that array,
// with one name for each of its kAudioTagFieldCount entries. A field added there without a name
// here would make Scan read past the end of this array.
const char* const kFieldNames[] = {"title", "artist", "album",   "year",
                                   "genre", "track",  "comment", "copyright"};

using Fields = std::map<std::string, std::string>;

// When the file is refused, accepted is false, fields is empty and loads stays 0, so a test must
// look at accepted before it trusts the rest.
struct Scanned {
  bool accepted = false;
  TagLayout layout;
  Fields fields;
  DWORD loads = 0;  // read calls made
};

// Runs the same two steps on a real file that a caller would: first the layout, then the fields,
// which need that layout. One block reader serves both steps. Locals are destroyed in reverse
// order, so the reader goes before the handle it was given, and the handle before the temporary
// file.
Scanned Scan(const Bytes& file) {
  TempFile temp(file);
  FileHandle handle(temp.Path());
  FileBlockReader blocks(handle.Get(), static_cast<DWORD>(file.size()));
  Scanned out;
  out.accepted = FindTagLayout(blocks, static_cast<DWORD>(file.size()), &out.layout);
  if (!out.accepted) return out;
  AudioTags tags;
  ReadAudioTags(blocks, static_cast<DWORD>(file.size()), out.layout, &tags);
  for (size_t i = 0; i < kAudioTagFieldCount; ++i) {
    // Empty fields are left out of the map, so a field that was absent and one that was read as
    // empty look the same to the tests.
    if (!tags.fields[i].empty()) out.fields[kFieldNames[i]] = Utf8(tags.fields[i]);
  }
  // Taken after both steps, so the count covers finding the layout as well as reading the fields.
  out.loads = blocks.Loads();
  return out;
}

std::string Describe(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) text += name + "=" + value + "; ";
  return text;
}

TEST(Id3Layout, LeadingTagsAndTheirPaddingAreSteppedOverAndATrailingTagEndsTheStream) {
  const Bytes v3 = Id3v2Writer(3).Text("TIT2", "a").Bytes();
  const Bytes v4Footer = Id3v2Writer(4).Text("TIT2", "b").Footer().Bytes();
  const Bytes v1 = Id3v1Tag({.title = "t"});
  Bytes revisionFF = v3;
  // Byte 4 of an ID3v2 header is the revision, which is never 0xFF in a valid tag.
  revisionFF[4] = 0xFF;
  Bytes sizeHighBit = v3;
  // Byte 9 is the last of the four size bytes. Each carries seven bits, so a set top bit means the
  // header cannot be genuine.
  sizeHighBit[9] |= 0x80;
  Bytes version5 = v3;
  // Byte 3 is the major version; the versions read are 2, 3 and 4.
  version5[3] = 5;
  struct Case {
    const char* what;
    Bytes file;
    bool accepted;
    size_t start;
    size_t endFromFileEnd;  // bytes between the end of the stream and the end of the file
    size_t tags;
  };
  // The skipping of zeros after a tag has a limit of 65536 bytes: with 70000 zeros the stream
  // starts 65536 bytes after the tag, and the remaining 4464 zeros count as part of it. Zeros are
  // skipped between two tags as well, but not at the start of a file that has no tag. A tag that
  // fills the whole file is accepted and leaves an empty stream, with its start equal to its end.
  const Case cases[] = {
      {"no tag", Audio(), true, 0, 0, 0},
      {"a v2.3 tag", Join({v3, Audio()}), true, v3.size(), 0, 1},
      {"a v2.4 tag with a footer", Join({v4Footer, Audio()}), true, v4Footer.size(), 0, 1},
      {"two tags in a row", Join({v3, v4Footer, Audio()}), true, v3.size() + v4Footer.size(), 0, 2},
      {"zero padding after the tag", Join({v3, Bytes(1000, 0), Audio()}), true, v3.size() + 1000, 0, 1},
      {"padding of more than 64 KiB", Join({v3, Bytes(70000, 0), Audio()}), true,
       v3.size() + 65536, 0, 1},
      {"padding, then another tag", Join({v3, Bytes(7, 0), v3, Audio()}), true, 2 * v3.size() + 7, 0, 2},
      {"a trailing ID3v1 tag", Join({Audio(), v1}), true, 0, 128, 0},
      {"tags at both ends", Join({v3, Audio(), v1}), true, v3.size(), 128, 1},
      {"a tag that runs past the end of the file",
       Join({Id3v2Writer(3).Text("TIT2", "a").SizeOverride(5000).Bytes(), Audio()}), false, 0, 0, 0},
      {"a tag with a footer that fills the file", Join({v4Footer}), true, v4Footer.size(), 0, 1},
      {"revision 0xFF is no tag", Join({revisionFF, Audio()}), true, 0, 0, 0},
      {"a size byte of 0x80 or more is no tag", Join({sizeHighBit, Audio()}), true, 0, 0, 0},
      {"version 5 is no tag", Join({version5, Audio()}), true, 0, 0, 0},
      {"zeros without a tag are not skipped", Join({Bytes(100, 0), Audio()}), true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scanned scanned = Scan(c.file);
    ASSERT_EQ(scanned.accepted, c.accepted);
    // For a refused file the layout is not compared, so the zeros in that row of the table mean
    // nothing.
    if (!c.accepted) continue;
    EXPECT_EQ(scanned.layout.streamStart, c.start);
    EXPECT_EQ(scanned.layout.streamEnd, c.file.size() - c.endFromFileEnd);
    EXPECT_EQ(scanned.layout.id3v2Offsets.size(), c.tags);
    // An ID3v1 tag is 128 bytes long, so in this table an end distance of 128 also stands for its
    // presence.
    EXPECT_EQ(scanned.layout.hasId3v1, c.endFromFileEnd == 128);
  }
}

// Both tags are just one byte short, which pins the comparison with the file size to the exact
// byte.
TEST(Id3Layout, ATagCutShortByTheEndOfTheFileIsRefused) {
  Bytes tag = Id3v2Writer(4).Text("TIT2", "cut").Picture(500).Bytes();
  tag.resize(tag.size() - 1);
  EXPECT_FALSE(Scan(tag).accepted);
  // The size in a v2.4 header leaves out the ten footer bytes. The missing byte is the last one of
  // the footer, so it is noticed only if the footer is added to that size.
  const Bytes footer = Id3v2Writer(4).Text("TIT2", "cut").Footer().Bytes();
  EXPECT_FALSE(Scan(Bytes(footer.begin(), footer.end() - 1)).accepted);
}

// Every field, as each version names its frames.
Id3v2Writer AllFields(int version, Id3Encoding encoding) {
  // Version 2.2 has frame ids of three letters, the later versions four. The year differs between
  // those too: TYER in v2.3 and TDRC in v2.4. The genre is written as the reference "(17)" and is
  // expected back as a name.
  const bool v22 = version == 2;
  Id3v2Writer tag(version);
  tag.Text(v22 ? "TT2" : "TIT2", "Tïtle ✓", encoding)
      .Text(v22 ? "TP1" : "TPE1", "Ärtist", encoding)
      .Text(v22 ? "TAL" : "TALB", "Album 𝄞", encoding)
      .Text(v22 ? "TYE" : version == 3 ? "TYER" : "TDRC", "2024", encoding)
      .Text(v22 ? "TCO" : "TCON", "(17)", encoding)
      .Text(v22 ? "TRK" : "TRCK", "3/12", encoding)
      .Comment("Cömment", encoding)
      .Text(v22 ? "TCR" : "TCOP", "2024 Nobody", encoding);
  return tag;
}

const Fields kAllFields = {{"title", "Tïtle ✓"},   {"artist", "Ärtist"},
                           {"album", "Album 𝄞"},   {"year", "2024"},
                           {"genre", "Rock"},       {"track", "3/12"},
                           {"comment", "Cömment"}, {"copyright", "2024 Nobody"}};

// What ISO-8859-1 keeps of the same fields.
Fields Latin1Of(Fields fields) {
  // The tick and the clef have no place in ISO-8859-1 and each becomes a single question mark,
  // although the clef takes two UTF-16 units. The accented letters exist there, so the artist and
  // the comment stay as they are.
  fields["title"] = "Tïtle ?";
  fields["album"] = "Album ?";
  return fields;
}

// Three versions and four encodings make twelve combinations. Each is read plain and
// unsynchronised, with a picture behind the fields, and for v2.3 and v2.4 also with an extended
// header and padding. The encodings are tried in versions whose own standard lacks them too, so
// the reader has to go by the encoding byte and not by the version.
TEST(Id3Fields, EveryVersionInEveryEncodingGivesEveryField) {
  const Id3Encoding encodings[] = {Id3Encoding::Latin1, Id3Encoding::Utf16WithBom,
                                   Id3Encoding::Utf16BigEndian, Id3Encoding::Utf8};
  for (int version : {2, 3, 4}) {
    for (Id3Encoding encoding : encodings) {
      SCOPED_TRACE("v2." + std::to_string(version) + " encoding " +
                   std::to_string(static_cast<int>(encoding)));
      const Fields expected = encoding == Id3Encoding::Latin1 ? Latin1Of(kAllFields) : kAllFields;
      const Scanned plain = Scan(Join({AllFields(version, encoding).Picture(3000).Bytes(), Audio()}));
      EXPECT_EQ(Describe(plain.fields), Describe(expected));
      const Scanned unsynchronised =
          Scan(Join({AllFields(version, encoding).Picture(3000).Unsynchronise().Bytes(), Audio()}));
      EXPECT_EQ(Describe(unsynchronised.fields), Describe(expected)) << "unsynchronised";
      // Version 2.2 has no extended header; the flag bit that announces one in later versions
      // means a compressed tag there.
      if (version > 2) {
        const Scanned extended =
            Scan(Join({AllFields(version, encoding).ExtendedHeader().Padding(200).Bytes(), Audio()}));
        EXPECT_EQ(Describe(extended.fields), Describe(expected)) << "extended header";
      }
    }
  }
}

TEST(Id3Fields, UnsynchronisationIsUndoneBeforeTheFramesAreRead) {
  // A picture full of 0xFF 0xE0 and 0xFF 0x00 pairs: unsynchronisation inserts bytes into it,
  // so the frame after it is found only where the inserted bytes are taken out again.
  const Bytes image = {0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0xFF, 0xF1};
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    Id3v2Writer tag(version);
    // The seven image bytes hold four 0xFF, each followed by 0x00 or by a byte of 0xE0 or more.
    // Unsynchronisation puts a zero after each of them, so seven bytes become eleven.
    tag.Picture(999, image).Text(version == 2 ? "TT2" : "TIT2", "after").Unsynchronise();
    const Bytes bytes = tag.Bytes();
    // Shows that bytes really were inserted; without that, the test would pass on a tag that has
    // nothing to undo.
    ASSERT_GT(bytes.size(), Id3v2Writer(version).Picture(999, image).Text("TIT2", "after").Bytes().size());
    EXPECT_EQ(Describe(Scan(Join({bytes, Audio()})).fields), "title=after; ");
    // A picture over many blocks of the scan, with inserted zeros on their edges.
    Id3v2Writer large(version);
    // Here five bytes become seven, so the inserted zeros shift steadily against the block edges.
    // A 0xFF at the end of one block then has its zero at the start of the next, and the reader
    // must carry that state across.
    large.Picture(40000, {0xFF, 0x00, 0xFF, 0xE1, 0x7F}).Text(version == 2 ? "TT2" : "TIT2", "far")
        .Unsynchronise();
    EXPECT_EQ(Describe(Scan(Join({large.Bytes(), Audio()})).fields), "title=far; ");
  }
  // v2.4 with the frame flag only, the tag's flag clear.
  Bytes framed = Unsynchronised({0, 'A', 0xFF, 0xE1, 'B'});
  // Flag 0x02 marks a single v2.4 frame as unsynchronised. The zero inserted between 0xFF and 0xE1
  // must go before the text is decoded, or it would count as the separator between two values. The
  // two bytes are ISO-8859-1 letters and come back as C3 BF and C3 A1.
  const Scanned scanned = Scan(Join({Id3v2Writer(4).Raw("TIT2", framed, 0x02).Bytes(), Audio()}));
  // The literal is split before B because B is a hex digit and would otherwise be taken into the
  // escape \xA1.
  EXPECT_EQ(scanned.fields.at("title"), "A\xC3\xBF\xC3\xA1" "B");
}

// The flags byte means different things in the two versions: 0x40 is encryption in v2.3 but a
// group identifier in v2.4. Compressed and encrypted frames give no field. A group identifier puts
// one byte before the text and a data length indicator four, and these must be skipped, or the
// first of them would be taken for the encoding byte.
TEST(Id3Fields, FrameFlagsDecideWhatIsRead) {
  // The leading 0 is the encoding byte for ISO-8859-1.
  const Bytes title = {0, 'T', 'i', 't'};
  struct Case {
    const char* what;
    int version;
    uint8_t flags;
    Bytes content;
    const char* expected;  // the title read, "" for none
  };
  const Case cases[] = {
      {"v2.3 compressed", 3, 0x80, Join({{0, 0, 0, 4}, title}), ""},
      {"v2.3 encrypted", 3, 0x40, Join({{0x80}, title}), ""},
      {"v2.3 group identifier", 3, 0x20, Join({{0x42}, title}), "Tit"},
      {"v2.4 compressed", 4, 0x08, title, ""},
      {"v2.4 encrypted", 4, 0x04, Join({{0x80}, title}), ""},
      {"v2.4 group identifier", 4, 0x40, Join({{0x42}, title}), "Tit"},
      {"v2.4 data length indicator", 4, 0x01, Join({{0, 0, 0, 4}, title}), "Tit"},
      {"v2.4 group and data length", 4, 0x41, Join({{0x42, 0, 0, 0, 4}, title}), "Tit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Id3v2Writer tag(c.version);
    // The artist frame behind the title shows that a frame which cannot be read is stepped over
    // and does not end the walk.
    tag.Raw("TIT2", c.content, c.flags).Text("TPE1", "next");
    const Scanned scanned = Scan(Join({tag.Bytes(), Audio()}));
    // With a title "Tit" this builds "artist=next; title=Tit; ", and without one just
    // "artist=next; ". The artist comes first because Describe sorts by name.
    const std::string expected = std::string(*c.expected ? "artist=next; title=" : "artist=next; ") +
                                 c.expected + (*c.expected ? "; " : "");
    EXPECT_EQ(Describe(scanned.fields), expected);
  }
}

TEST(Id3Fields, ADamagedTagGivesTheFieldsReadWholeBeforeTheDamage) {
  struct Case {
    const char* what;
    Bytes tag;
    const char* expected;
  };
  // A frame whose size runs past the end of the tag.
  Bytes overrun = Id3v2Writer(3).Text("TIT2", "kept").Text("TPE1", "lost").Bytes();
  // The offset is the tag header (10), the first frame's header (10) and its content (5, the
  // encoding byte and "kept"), then 7 to reach the lowest of the four size bytes. The size goes
  // from 5 to 127. The tag ends after 5 of those bytes, but the audio behind it is long enough to
  // hold them all, so the end of the tag has to be the limit, not the end of the file.
  overrun[10 + 10 + 5 + 7] = 0x7F;  // the size of the second frame
  // A frame id that is no id.
  Bytes badId = Id3v2Writer(4).Text("TIT2", "kept").Text("TPE1", "lost").Bytes();
  // The first frame takes 15 bytes after the 10 of the tag header, so this is the first letter of
  // the second frame's id.
  badId[10 + 15] = 'a';
  // Both extended header cases declare a tag of 14 bytes: a size field of 4 and 10 zeros. The v2.3
  // one claims 4096 bytes. The v2.4 one claims 2, though in that version the size counts its own 4
  // bytes. The short tag has 5 bytes, half of a frame header.
  const Case cases[] = {
      {"a frame running past the tag", overrun, "title=kept; "},
      {"a frame id in lower case", badId, "title=kept; "},
      {"an extended header larger than the tag",
       Join({Bytes{'I', 'D', '3', 3, 0, 0x40, 0, 0, 0, 14}, {0, 0, 0x10, 0}, Bytes(10, 0)}), ""},
      {"a v2.4 extended header smaller than its size field",
       Join({Bytes{'I', 'D', '3', 4, 0, 0x40, 0, 0, 0, 14}, {0, 0, 0, 2}, Bytes(10, 0)}), ""},
      {"a header too short for a frame", Join({Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 5}, {'T', 'I', 'T', '2', 0}}), ""},
      {"an empty text frame", Id3v2Writer(3).Raw("TIT2", {}).Text("TPE1", "next").Bytes(), "artist=next; "},
      {"a comment without its language", Id3v2Writer(3).Raw("COMM", {0, 'e'}).Bytes(), ""},
      {"a v2.2 tag compressed as a whole",
       [] {
         Bytes b = Id3v2Writer(2).Text("TT2", "hidden").Bytes();
         // In v2.2 this bit says that the whole tag is compressed. The frame behind it is in fact
         // plain, so a reader that ignored the bit would return "hidden".
         b[5] = 0x40;
         return b;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scanned scanned = Scan(Join({c.tag, Audio()}));
    // The damage lies inside the tag while the size in its header still fits the file, so the
    // layout is found as usual and the audio stays reachable.
    ASSERT_TRUE(scanned.accepted);
    EXPECT_EQ(Describe(scanned.fields), c.expected);
  }
}

TEST(Id3Fields, TextForms) {
  struct Case {
    const char* what;
    Id3v2Writer tag;
    const char* expected;
  };
  // The first byte of a raw text frame is its encoding: 0 for ISO-8859-1, 1 for UTF-16 with a
  // mark, 2 for big-endian UTF-16, 3 for UTF-8. In the malformed UTF-8, 0xC3 wants a continuation
  // byte but meets 'b', so it becomes one U+FFFD and 'b' is kept. Of the UTF-16 bytes 0, 'a', 0
  // the first two make a letter and the odd one becomes U+FFFD. Among comments, a plain one wins
  // over a described one wherever it stands, and then a comment frame over a user text frame.
  const Case cases[] = {
      {"genre by number", Id3v2Writer(4).Text("TCON", "17"), "genre=Rock; "},
      {"genre by number and text", Id3v2Writer(3).Text("TCON", "(17)Hard Rock"), "genre=Hard Rock; "},
      {"genre remix", Id3v2Writer(3).Text("TCON", "(RX)"), "genre=Remix; "},
      {"genre past the table", Id3v2Writer(3).Text("TCON", "(200)"), "genre=(200); "},
      {"genre as text", Id3v2Writer(4).Text("TCON", "Electro"), "genre=Electro; "},
      {"several values", Id3v2Writer(4).Raw("TPE1", {3, 'A', 0, 'B', 0}), "artist=A / B; "},
      {"several UTF-16 values, each with its mark",
       Id3v2Writer(4).Raw("TPE1", {1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFE, 0xFF, 0, 'B'}), "artist=A / B; "},
      {"UTF-16 without a mark reads little-endian", Id3v2Writer(3).Raw("TIT2", {1, 'H', 0, 'i', 0}),
       "title=Hi; "},
      {"UTF-8 with a mark", Id3v2Writer(4).Raw("TIT2", {3, 0xEF, 0xBB, 0xBF, 'x'}), "title=x; "},
      {"malformed UTF-8", Id3v2Writer(4).Raw("TIT2", {3, 'a', 0xC3, 'b', 0xFF}),
       "title=a\xEF\xBF\xBD" "b\xEF\xBF\xBD; "},
      {"an odd byte of UTF-16", Id3v2Writer(4).Raw("TIT2", {2, 0, 'a', 0}), "title=a\xEF\xBF\xBD; "},
      {"trailing terminators and blanks", Id3v2Writer(3).Raw("TALB", {0, 'a', 'b', ' ', 0, 0}), "album=ab; "},
      {"the first of two titles holds", Id3v2Writer(3).Text("TIT2", "one").Text("TIT2", "two"), "title=one; "},
      {"v2.4 year in v2.3", Id3v2Writer(3).Text("TDRC", "1999-04"), "year=1999-04; "},
      {"a described comment gives way to a plain one",
       Id3v2Writer(3).Comment("0000 1111", Id3Encoding::Latin1, "iTunNORM")
           .Comment("lyrics", Id3Encoding::Latin1, "words")
           .Comment("plain", Id3Encoding::Utf16WithBom),
       "comment=plain; "},
      {"a described comment stands in for none",
       Id3v2Writer(3).Comment("0000", Id3Encoding::Latin1, "iTunSMPB")
           .Comment("note", Id3Encoding::Utf8, "words"),
       "comment=note; "},
      {"a user text frame named comment, as ffmpeg writes one",
       Id3v2Writer(4).Raw("TXXX", {3, 'o', 't', 'h', 'e', 'r', 0, 'x'})
           .Raw("TXXX", {3, 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}),
       "comment=hi; "},
      {"a comment frame wins over the user text",
       Id3v2Writer(3).Raw("TXXX", {0, 'c', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}).Comment("real"),
       "comment=real; "},
      {"player data is never the comment", Id3v2Writer(3).Comment("0000", Id3Encoding::Latin1, "iTunNORM"), ""},
      {"other frames are stepped over",
       Id3v2Writer(4).Text("TXXX", "x").Raw("PRIV", Bytes(70000, 0xFF)).Text("TIT2", "t"), "title=t; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(Scan(Join({c.tag.Bytes(), Audio()})).fields), c.expected);
  }
}

// No byte of this size has its top bit set, so the number itself does not show which way it was
// written; what lies at the place where the frame would end has to decide. Read as sync-safe, the
// size leads into the run of x, where no frame id starts.
TEST(Id3Fields, PlainV24FrameSizesAsSomeWritersLeaveThemAreFollowed) {
  // A frame of 300 bytes with its size written as plain 32 bits (00 00 01 2C), which as a
  // sync-safe number would be 172 and land inside the frame.
  Bytes body = {'T', 'I', 'T', '2', 0, 0, 0x01, 0x2C, 0, 0, 0};
  // The 299 letters and the encoding byte make up the 300 bytes of content.
  body.insert(body.end(), 299, 'x');
  const Bytes next = {'T', 'P', 'E', '1', 0, 0, 0, 3, 0, 0, 0, 'm', 'e'};
  body.insert(body.end(), next.begin(), next.end());
  // The tag's own size is a proper sync-safe number. The body has 11 + 299 + 13 = 323 bytes,
  // written as 2 and 67, since 2 * 128 + 67 = 323. Two bytes are enough only while the body stays
  // below 16384.
  Bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<uint8_t>(body.size() >> 7),
               static_cast<uint8_t>(body.size() & 0x7F)};
  tag.insert(tag.end(), body.begin(), body.end());
  const Scanned scanned = Scan(Join({tag, Audio()}));
  // The artist is found only if the first frame was stepped over by its full 300 bytes.
  EXPECT_EQ(scanned.fields.at("artist"), "me");
  EXPECT_EQ(scanned.fields.at("title"), std::string(299, 'x'));
}

TEST(Id3Fields, Id3v1GivesItsFieldsWhereNoId3v2TagGivesAny) {
  const Bytes v10 = Id3v1Tag({.title = "Old title", .artist = "Old artist", .album = "Old album",
                              .year = "1987", .comment = "a comment thirty bytes long!!"});
  const Bytes v11 = Id3v1Tag({.title = "T", .artist = "A", .album = "", .year = "2001",
                              .comment = "short", .track = 7, .genre = 17});
  Bytes padded = Id3v1Tag({.title = "Spaced"});
  // The title field takes bytes 3 to 32, after the three letters "TAG". The six letters of
  // "Spaced" end at byte 8, so the loop fills the other 24 with blanks in place of zeros, and
  // these must be trimmed.
  for (size_t i = 3 + 6; i < 33; ++i) padded[i] = ' ';
  Bytes latin1 = Id3v1Tag({.title = "caf\xE9"});
  EXPECT_EQ(Describe(Scan(Join({Audio(), v10})).fields),
            "album=Old album; artist=Old artist; comment=a comment thirty bytes long!!; "
            "title=Old title; year=1987; ");
  EXPECT_EQ(Describe(Scan(Join({Audio(), v11})).fields),
            "artist=A; comment=short; title=T; track=7; year=2001; ");
  EXPECT_EQ(Describe(Scan(Join({Audio(), padded})).fields), "title=Spaced; ");
  EXPECT_EQ(Describe(Scan(Join({Audio(), latin1})).fields), "title=caf\xC3\xA9; ");
  // An ID3v2 tag with fields wins whole; one without any leaves the ID3v1 fields.
  EXPECT_EQ(Describe(Scan(Join({Id3v2Writer(3).Text("TALB", "New").Bytes(), Audio(), v11})).fields),
            "album=New; ");
  EXPECT_EQ(Describe(Scan(Join({Id3v2Writer(3).Picture(10).Bytes(), Audio(), v11})).fields),
            "artist=A; comment=short; title=T; track=7; year=2001; ");
}

TEST(Id3Fields, APictureIsSteppedOverWithoutBeingRead) {
  // A 4 MB cover: the walk over the tag jumps it; only the blocks around the frames load.
  const Scanned scanned = Scan(Join({Id3v2Writer(3).Text("TIT2", "big").Picture(4 << 20)
                                         .Text("TPE1", "after").Bytes(),
                                     Audio()}));
  EXPECT_EQ(Describe(scanned.fields), "artist=after; title=big; ");
  // Reading the 4194304 picture bytes block by block would take far more calls, so this small
  // limit fails as soon as the walk stops jumping over the picture.
  EXPECT_LE(scanned.loads, 4u);
  // A field frame beyond the limit is stepped over the same way.
  const Scanned huge = Scan(Join({Id3v2Writer(4).Text("TIT2", std::string(kId3FieldFrameLimit, 'x'))
                                      .Text("TPE1", "after").Bytes(),
                                  Audio()}));
  EXPECT_EQ(Describe(huge.fields), "artist=after; ");
}

// A full set of fields as ffmpeg writes them into an APE tag: lowercase keys, "date" for the
// year, a header and a footer.
ApeTagWriter FfmpegStyleApe() {
  ApeTagWriter ape;
  ape.Header().Text("title", "Tone for two").Text("artist", "Norvane").Text("album", "Test data")
      .Text("date", "2024").Text("genre", "Ambient").Text("track", "1/9")
      .Text("comment", "Made by ffmpeg").Text("copyright", "2024 Norvane")
      .Text("encoder", "Lavf59.27.100");
  return ape;
}

// Sorted by name as Describe gives them. The "date" item comes back as year, and "encoder" is
// missing because it names no field.
constexpr const char* kFfmpegFields =
    "album=Test data; artist=Norvane; comment=Made by ffmpeg; copyright=2024 Norvane; "
    "genre=Ambient; title=Tone for two; track=1/9; year=2024; ";

TEST(ApeLayout, TheTagLiesOutsideTheStreamWhereverTaggersPutIt) {
  const Bytes ape = FfmpegStyleApe().Bytes();
  const Bytes bare = ApeTagWriter(1000).Text("Title", "One thousand").Bytes();
  const Bytes v1 = Id3v1Tag({.title = "v1 title"});
  const Bytes enhanced = testing_support::Id3v1EnhancedBlock("", "", "");
  const Bytes id3 = Id3v2Writer(3).Picture(10).Bytes();
  // The version is little-endian, so B8 0B is 0x0BB8, or 3000. With the 22 zeros the block has the
  // 32 bytes of an APE footer, and since it is no tag it stays in the stream, which ends at 332.
  const Bytes otherVersion = Join({Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xB8, 0x0B}, Bytes(22, 0)});
  struct Case {
    Bytes file;
    DWORD streamStart;
    // A 0 stands for streamStart + 300, the end of the audio.
    DWORD streamEnd;
    const char* fields;
    const char* what;
  };
  // The item "Title" with value "x" takes 4 bytes for the value size, 4 for the flags, 6 for the
  // key and its zero, and 1 for the value: 15. Where the footer's size cannot be right, just the
  // 32 footer bytes go and the stream ends at 315. The true size would be 47, items and footer;
  // 200 more reaches into the audio. In the last case the first 32 bytes, the header, are cut off,
  // and the stream must still end at 300 and not lose 32 bytes of audio to a header that is not
  // there.
  const Case cases[] = {
      {Join({Audio(), ape}), 0, 300, kFfmpegFields, "alone at the end, with a header"},
      {Join({Audio(), bare, v1}), 0, 300, "title=One thousand; ", "version 1000 before ID3v1"},
      {Join({Audio(), ape, enhanced, v1}), 0, 300, kFfmpegFields,
       "before an enhanced ID3v1 tag"},
      {Join({ape, Audio()}), static_cast<DWORD>(ape.size()), 300 + static_cast<DWORD>(ape.size()),
       kFfmpegFields, "in front, as a header, items and footer"},
      {Join({id3, ape, Bytes(20, 0), Audio()}), static_cast<DWORD>(id3.size() + ape.size() + 20),
       0, kFfmpegFields,
       "in front, after an ID3v2 tag, with padding"},
      {Join({Audio(), ApeTagWriter().Text("Title", "x").SizeOverride(5000).Bytes()}), 0,
       300 + 4 + 4 + 6 + 1, "", "a size past the start of the file: only the footer goes"},
      {Join({Audio(), ApeTagWriter().Text("Title", "x").SizeOverride(8).Bytes()}), 0,
       300 + 4 + 4 + 6 + 1, "", "a size smaller than the footer"},
      {Join({Audio(), otherVersion}), 0, 332, "", "a footer of version 3000 is no tag"},
      {Join({Audio(), ApeTagWriter().Text("Title", "x").SizeOverride(47 + 200).Bytes()}), 0,
       300 + 15, "", "a size that reaches into the frames, where no item starts"},
      {Join({Audio(), Bytes(ape.begin() + 32, ape.end())}), 0, 300, kFfmpegFields,
       "a header the footer tells of, but missing"},
  };
  for (const Case& c : cases) {
    const Scanned scanned = Scan(c.file);
    ASSERT_TRUE(scanned.accepted) << c.what;
    EXPECT_EQ(scanned.layout.streamStart, c.streamStart) << c.what;
    const DWORD end = c.streamEnd != 0 ? c.streamEnd : c.streamStart + 300;
    EXPECT_EQ(scanned.layout.streamEnd, end) << c.what;
    EXPECT_EQ(Describe(scanned.fields), c.fields) << c.what;
  }
}

TEST(ApeFields, TextItemsGiveTheFieldsAndOtherItemsAreSteppedOver) {
  // Keys in any case; a binary item and an external one under field names; several values;
  // a cover of false frames; a key that names no field.
  const Bytes ape = ApeTagWriter()
                        .Binary("Title", {0xFF, 0xF1, 0x50, 0x80})
                        .Text("TITLE", "T\xC3\xADtulo")
                        .Text("Artist", std::string("One\0Two", 7))
                        .External("Album", "http://example.invalid/album")
                        .Text("Year", "1999").Text("date", "2024")
                        .Binary("Cover Art (Front)", Bytes(3000, 0xFF))
                        .Text("Genre", "Speech").Text("tRaCk", "3")
                        .Text("Comment", "A comment").Text("Copyright", "Free")
                        .Text("Composer", "Nobody")
                        .Bytes();
  // The binary Title does not take the place of the text item that follows, and the external Album
  // gives nothing. Year and date both name the year, and the first one holds. The zero inside the
  // artist separates two values.
  EXPECT_EQ(Describe(Scan(Join({Audio(), ape})).fields),
            "artist=One / Two; comment=A comment; copyright=Free; genre=Speech; "
            "title=T\xC3\xADtulo; track=3; year=1999; ");
  // Version 1000 has no item types: every item is text.
  EXPECT_EQ(Describe(Scan(Join({Audio(), ApeTagWriter(1000).Item("Album", {'A', 'l'}, 2)
                                             .Bytes()})).fields),
            "album=Al; ");
}

// The order is by whole tag, not field by field: the first kind of tag that gives any field
// supplies them all. A tag that holds just a picture gives none and leaves the turn to the next
// kind.
TEST(ApeFields, Id3v2WinsThenApeThenId3v1) {
  const Bytes ape = ApeTagWriter().Text("Title", "APE").Text("Artist", "APE artist").Bytes();
  const Bytes v1 = Id3v1Tag({.title = "v1", .album = "v1 album"});
  const Bytes withTitle = Id3v2Writer(4).Text("TIT2", "ID3v2").Bytes();
  const Bytes withoutFields = Id3v2Writer(4).Picture(10).Bytes();
  const Bytes apeWithoutFields = ApeTagWriter().Binary("Cover Art (Front)", {1, 2}).Bytes();
  EXPECT_EQ(Describe(Scan(Join({withTitle, Audio(), ape, v1})).fields), "title=ID3v2; ");
  EXPECT_EQ(Describe(Scan(Join({withoutFields, Audio(), ape, v1})).fields),
            "artist=APE artist; title=APE; ");
  EXPECT_EQ(Describe(Scan(Join({Audio(), apeWithoutFields, v1})).fields),
            "album=v1 album; title=v1; ");
}

TEST(ApeFields, ADamagedTagGivesTheItemsReadWholeBeforeTheDamage) {
  // The parameter is a non-const reference, which cannot bind to a temporary, so each writer below
  // is a named variable.
  const auto fieldsOf = [](ApeTagWriter& ape) {
    return Describe(Scan(Join({Audio(), ape.Bytes()})).fields);
  };
  ApeTagWriter moreItemsCounted;
  // The count promises 40 items, but the walk ends where the items do, at the footer, and keeps
  // both.
  moreItemsCounted.Text("Title", "t").Text("Artist", "a").CountOverride(40);
  EXPECT_EQ(fieldsOf(moreItemsCounted), "artist=a; title=t; ");
  ApeTagWriter fewerItemsCounted;
  // The count is a limit as well: the second item lies within the tag's size but is not read.
  fewerItemsCounted.Text("Title", "t").Text("Artist", "a").CountOverride(1);
  EXPECT_EQ(fieldsOf(fewerItemsCounted), "title=t; ");
  ApeTagWriter valuePastTheEnd;
  valuePastTheEnd.Text("Title", "t").Item("Artist", {}, 0);
  Bytes cut = Join({Audio(), valuePastTheEnd.Bytes()});
  // The second item starts after the audio (300) and the first item (8 + 6 + 1). One further is
  // the second byte of its little-endian value size, so the size goes from 0 to 0x7F00, or 32512.
  cut[300 + 8 + 6 + 1 + 1] = 0x7F;  // the second item's value size: far past the footer
  EXPECT_EQ(Describe(Scan(cut).fields), "title=t; ");
  ApeTagWriter keyNotPrintable;
  // A control character in a key counts as damage and ends the walk, so the sound Album behind it
  // is lost too. An unknown but printable key is just stepped over.
  keyNotPrintable.Text("Title", "t").Text("Art\x01st", "a").Text("Album", "b");
  EXPECT_EQ(fieldsOf(keyNotPrintable), "title=t; ");
  ApeTagWriter keyWithoutEnd;
  // An APE key has at most 255 characters, so the search for its end must give up before the 300
  // are through.
  keyWithoutEnd.Text("Title", "t").Item(std::string(300, 'K'), {'v'}, 0);
  EXPECT_EQ(fieldsOf(keyWithoutEnd), "title=t; ");
}

TEST(Id3v1Enhanced, TheBlockIsNoStreamAndItsLongerFieldsReplaceTheShortOnes) {
  // The title must fill the 30 bytes of the ID3v1 field exactly for the block to carry it on. Its
  // last character is a blank, which has to survive when the two halves are joined.
  const std::string title30 = "A title of thirty characters, ";
  ASSERT_EQ(title30.size(), 30u);
  const std::string artist = "An artist whose name runs past thirty bytes";
  // The artist has 43 characters and the ID3v1 field keeps the first 30, up to "past".
  const Bytes v1 = Id3v1Tag({.title = title30, .artist = artist, .album = "Short", .year = "1990"});
  // The title goes on in the block; the artist is there whole; the album is longer there.
  const Bytes block =
      testing_support::Id3v1EnhancedBlock("and the rest of it", artist, "Short, then longer");
  // The block repeats the artist from its beginning and the album starts with the short one, so
  // for these the block's text must replace the ID3v1 field; appending it would give the beginning
  // twice. The title's second half does not start with the first, so there the two are joined.
  const Scanned scanned = Scan(Join({Audio(), block, v1}));
  EXPECT_EQ(scanned.layout.streamEnd, 300u);
  EXPECT_TRUE(scanned.layout.hasId3v1);
  EXPECT_EQ(Describe(scanned.fields),
            "album=Short, then longer; artist=" + artist + "; title=" + title30 +
                "and the rest of it; year=1990; ");
  // An empty block leaves the ID3v1 fields; a block without an ID3v1 tag is no block.
  EXPECT_EQ(Describe(Scan(Join({Audio(), testing_support::Id3v1EnhancedBlock("", "", ""), v1}))
                         .fields),
            "album=Short; artist=An artist whose name runs past; title=" +
                title30.substr(0, 29) + "; year=1990; ");
  // The block is 227 bytes long, and without an ID3v1 tag behind it those bytes stay in the
  // stream.
  EXPECT_EQ(Scan(Join({Audio(), block})).layout.streamEnd, 300u + 227u);
}


}  // namespace
