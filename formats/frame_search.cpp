// The searches for a trusted frame start: a frame chain for ADTS, a header run for AMR.
//
// Both scan byte by byte through the block reader and confirm a candidate by reading on from
// it. The bytes a confirmation needs are asked for together with the candidate's own, so the
// block is reloaded at the candidate when they do not fit and the scan goes on inside it; a
// scan thus reads each part of the file about once.
#include "formats/frame_search.h"

#include <algorithm>
#include <cstring>

#include "formats/adts_frame.h"
#include "formats/id3_tag.h"

namespace {

enum class Check { Confirmed, Rejected, Unreadable };

// The `count` bytes at `offset`, read as part of the span from `anchor` when that fits the
// block, else on their own. Null when the file does not hold them.
const BYTE* BytesAt(FileBlockReader& blocks, DWORD anchor, DWORD offset, DWORD count) {
  if (const BYTE* span = blocks.At(anchor, offset - anchor + count)) {
    return span + (offset - anchor);
  }
  return blocks.At(offset, count);
}

// The fixed header of the standard's table (adts_fixed_header): ID, layer, protection_absent,
// profile, sampling_frequency_index, private_bit, channel_configuration, original_copy and home:
// the 16 bits after the 12-bit sync word, that is the low half of byte 1, byte 2 and the top half
// of byte 3. The standard defines these as the same in every frame of a stream. The bits after them
// (the copyright identification bits, the frame length, the buffer fullness and the block count)
// make up the variable header and may differ from frame to frame.
bool SameFixedHeader(const BYTE* a, const BYTE* b) {
  return a[1] == b[1] && a[2] == b[2] && (a[3] & 0xF0) == (b[3] & 0xF0);
}

bool StartsId3v2Tag(const BYTE* b) { return b[0] == 'I' && b[1] == 'D' && b[2] == '3'; }

// Four frames: a stray header, or a header and a copy of it (a damaged stretch, a picture in a
// tag), does not pass, and four frames of at most 8191 bytes lie in one 64 KB block. Each frame
// after the first must also sit exactly where the one before ends, and with a reference agree with
// it in its sync word and fixed header, 28 bits; three such agreements cannot happen by chance. A
// frame chain cannot, though, reject a false start whose length happens to land on a true frame:
// from there on the chain is made of true frames. That is the fixed header's job. A false start
// passes the frame-start test at 102 of the 97,176 offsets inside the frames of the real AAC files
// of the test data (0xFF runs are common in payloads), and lands on one of the dozen or more true
// frame starts within reach of its 13-bit length about once in a few hundred; with no header
// compared, about one search in a few thousand would begin inside a frame. Hence, without a
// reference, the first frame must agree with the second: parameters change rarely (files joined end
// to end), and there this costs only the last frame before the change.
Check AdtsChainAt(FileBlockReader& blocks, DWORD start, DWORD end, const BYTE* reference) {
  BYTE first[kAdtsHeaderBytes] = {};
  DWORD at = start;
  uint32_t frames = 0;
  while (frames < kAdtsChainFrames) {
    if (at == end) return frames > 0 ? Check::Confirmed : Check::Rejected;
    if (end - at < kAdtsHeaderBytes) return Check::Rejected;
    const BYTE* header = BytesAt(blocks, start, at, kAdtsHeaderBytes);
    if (header == nullptr) return Check::Unreadable;
    if (frames > 0 && StartsId3v2Tag(header)) {
      const DWORD tag = Id3v2TagsAt(blocks, at, end);
      if (tag == 0) return Check::Rejected;
      at += tag;
      continue;
    }
    if (!IsAdtsFrameStart(header) || AdtsFrameLength(header) > end - at) return Check::Rejected;
    if (reference != nullptr) {
      if (!SameFixedHeader(header, reference)) return Check::Rejected;
    } else if (frames == 0) {
      std::memcpy(first, header, sizeof first);
    } else if (frames == 1 && !SameFixedHeader(header, first)) {
      return Check::Rejected;
    }
    at += AdtsFrameLength(header);
    ++frames;
  }
  return Check::Confirmed;
}

// A run of AMR frame headers from `start`; `answer` is its header kAmrRunAnswer.
//
// A header passes, as a file's first header must, with its padding bits clear (1 in 8) and a type
// the format uses (10 of 16 narrow-band, 11 of 16 wideband): one random byte in 13 passes. Over the
// 21 real AMR files of the test data, of 83,660 offsets inside frames 7,855 pass, 783 pass again at
// the offset their size gives without having fallen onto a frame start, then 78, 9, 2 and none
// after five steps: each false step passes about 1 time in 10, more often than 1 in 13 because a
// payload byte resembles the one a frame further on. A false start that falls onto a frame start
// stays on the true frames for ever, so the answer is the 8th header: to be wrong it needs eight
// false steps in a row (about 10^-8 per offset scanned, and a search scans less than a frame before
// it reaches the true start) and then to join the true frames before the 16th. Answering the 4th
// header already goes wrong in two of those files, the 5th in none; the 8th leaves three steps to
// spare. The 8 headers after the answer confirm the answer itself: random bytes pass them about
// once in 10^9, and a run of 16 about once in 10^18.
//
// A run that ends exactly at `end` with fewer headers is trusted when it still reaches the answer:
// the same eight steps are needed to join the true frames, and ending exactly at the end is one
// check more. A shorter one is not: it cannot tell a false start from a true one, and what it would
// give is at most the stream's last seven frames (140 ms).
Check AmrRunAt(FileBlockReader& blocks, const AmrFormat& format, DWORD start, DWORD end,
               DWORD* answer) {
  DWORD at = start;
  for (uint32_t header = 0; header < kAmrRunFrames; ++header) {
    if (at == end) return header > kAmrRunAnswer ? Check::Confirmed : Check::Rejected;
    const BYTE* byte = BytesAt(blocks, start, at, 1);
    if (byte == nullptr) return Check::Unreadable;
    if (!IsAmrFirstHeader(format, *byte)) return Check::Rejected;
    const DWORD size = AmrFrameBytes(format, *byte);
    if (size > end - at) return Check::Rejected;
    if (header == kAmrRunAnswer) *answer = at;
    at += size;
  }
  return Check::Confirmed;
}

}  // namespace

bool FindAdtsChain(FileBlockReader& blocks, DWORD from, DWORD end, const BYTE* reference,
                   DWORD* found) {
  for (DWORD at = from; at < end && end - at >= kAdtsHeaderBytes; ++at) {
    const BYTE* header = blocks.At(at, kAdtsHeaderBytes);
    if (header == nullptr) return false;
    if (StartsId3v2Tag(header)) {
      // A tag between frames holds no frame; its bytes are passed over when frames follow it.
      // A false "ID3" inside a frame is scanned through like any other byte.
      const DWORD tag = Id3v2TagsAt(blocks, at, end);
      if (tag != 0 && at + tag < end) {
        const Check chain = AdtsChainAt(blocks, at + tag, end, reference);
        if (chain == Check::Unreadable) return false;
        if (chain == Check::Confirmed) {
          *found = at + tag;
          return true;
        }
      }
      continue;
    }
    if (!IsAdtsFrameStart(header) || AdtsFrameLength(header) > end - at) continue;
    if (reference != nullptr && !SameFixedHeader(header, reference)) continue;
    const Check chain = AdtsChainAt(blocks, at, end, reference);
    if (chain == Check::Unreadable) return false;
    if (chain == Check::Confirmed) {
      *found = at;
      return true;
    }
  }
  return false;
}

bool FindAmrRun(FileBlockReader& blocks, const AmrFormat& format, DWORD from, DWORD end,
                DWORD* found) {
  // No frame starts inside the magic.
  for (DWORD at = std::max<DWORD>(from, format.magicBytes); at < end; ++at) {
    const BYTE* header = blocks.At(at, 1);
    if (header == nullptr) return false;
    if (!IsAmrFirstHeader(format, *header)) continue;
    DWORD answer = 0;
    const Check run = AmrRunAt(blocks, format, at, end, &answer);
    if (run == Check::Unreadable) return false;
    if (run == Check::Confirmed) {
      *found = answer;
      return true;
    }
  }
  return false;
}
