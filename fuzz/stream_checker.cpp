// The checking read loop of the stream reader fuzz target.
#include "fuzz/stream_checker.h"

#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"

StreamChecker::StreamChecker(StreamState& state, const uint8_t* file, size_t size,
                             const ModelStream& model, std::mt19937_64& random)
    : state_(state), file_(file), size_(size), model_(model), random_(random) {}

// `next` may lie past the last frame: the clamp then leaves ModelTimes only its closing entry, and
// ended_ makes the next ReadOnce expect S_FALSE.
void StreamChecker::ExpectSegmentFrom(size_t next) {
  next_ = next;
  segmentFirst_ = next;
  segmentTimes_.clear();
  if (!model_.isAmr) segmentTimes_ = ModelTimes(model_.frames, std::min(next, model_.frames.size()));
  ended_ = next >= model_.frames.size();
}

// Times count from the segment's first frame. In an AMR segment that began at frame 5, frame 7
// starts at 2 * 200000 = 400000, or 40 ms in 100 ns units.
REFERENCE_TIME StreamChecker::StartOf(size_t index) const {
  if (model_.isAmr) return static_cast<REFERENCE_TIME>(index - segmentFirst_) * 200000;
  return segmentTimes_[index - segmentFirst_];
}

// ModelTimes returns one entry more than there are frames, so index + 1 is valid for the last
// frame too.
REFERENCE_TIME StreamChecker::StopOf(size_t index) const {
  if (model_.isAmr) return StartOf(index) + model_.frames[index].duration;
  return segmentTimes_[index - segmentFirst_ + 1];
}

// Leaves the segment's first frame and times as they were, so ExpectSegmentFrom must run before
// frames are expected again.
void StreamChecker::ExpectEnded() {
  next_ = model_.frames.size();
  ended_ = true;
}

// A window must be larger than this for the reader to put anything in it: with a unitSize of 32,
// 288 bytes get nothing and 289 are enough.
LONG StreamChecker::Guard() const { return LONG{state_.unitSize} + 256; }

// Only records the call; ReadOnce compares the deliveries once the reader has returned, while the
// window they point into still exists. Taking the pending mark here ties a discontinuity to the
// one frame that follows it.
HRESULT StreamChecker::DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start,
                                    REFERENCE_TIME stop, BOOL timed, BOOL preroll) {
  deliveries_.push_back({address, length, start, stop, timed, preroll, discontinuityPending_});
  discontinuityPending_ = false;
  return S_OK;
}

HRESULT StreamChecker::AddMediaType(const AM_MEDIA_TYPE*) { return E_NOTIMPL; }

void StreamChecker::ReadOnce(LONG capacity) {
  FUZZ_CHECK((state_.endOfStream != 0) == ended_, "reader ended %d, expected %d",
             state_.endOfStream, ended_);
  // An exact-size window, so that a frame laid past its end shows.
  std::unique_ptr<BYTE[]> window(new BYTE[static_cast<size_t>(capacity) + 1]);
  // A known fill keeps leftover heap contents from passing for frame bytes the reader never wrote.
  std::memset(window.get(), 0xEE, static_cast<size_t>(capacity) + 1);
  deliveries_.clear();
  // A marker value, so that a read after the end can be shown to leave `used` untouched.
  ULONG used = 0xDEADBEEF;
  const HRESULT hr = ReadStreamFrames(state_, this, window.get(), capacity, &used);

  if (ended_) {
    FUZZ_CHECK(hr == S_FALSE && used == 0xDEADBEEF && deliveries_.empty(),
               "read after the end: hr %08x, used %u, %zu frames", static_cast<unsigned>(hr),
               used, deliveries_.size());
    return;
  }
  FUZZ_CHECK(hr == S_OK, "hr %08x", static_cast<unsigned>(hr));
  FUZZ_CHECK(used <= static_cast<ULONG>(capacity), "used %u of %d", used, capacity);
  // Too small a window is no error: the call succeeds with nothing used, and the stream must not
  // be reported as ended.
  if (capacity <= Guard()) {
    FUZZ_CHECK(used == 0 && deliveries_.empty() && !state_.endOfStream,
               "a window of %d bytes (guard %d): used %u, %zu frames", capacity, Guard(), used,
               deliveries_.size());
    return;
  }

  // Where the next frame must begin in the window. Frames of 13 and 32 bytes belong at offsets 0
  // and 13, and `used` must then be 45.
  LONG laid = 0;
  for (const Delivery& d : deliveries_) {
    FUZZ_CHECK(next_ < model_.frames.size(), "frame delivered after the model's last (%zu)",
               model_.frames.size());
    const ModelFrame& expected = model_.frames[next_];
    FUZZ_CHECK(d.address == window.get() + laid, "frame %zu at window offset %td, expected %d",
               next_, d.address - window.get(), laid);
    FUZZ_CHECK(d.length == static_cast<LONG>(expected.length),
               "frame %zu: %d bytes, expected %u at file offset %u", next_, d.length,
               expected.length, expected.offset);
    // Comes before the memcmp, which would otherwise read beyond the window.
    FUZZ_CHECK(laid + d.length <= capacity);
    // The model's frame lies in the file, so the comparison below reads only the file.
    FUZZ_CHECK(size_t{expected.offset} + expected.length <= size_,
               "frame %zu: model frame past the file's end", next_);
    FUZZ_CHECK(std::memcmp(d.address, file_ + expected.offset, expected.length) == 0,
               "frame %zu: bytes differ from the file at offset %u", next_, expected.offset);
    FUZZ_CHECK(d.start == StartOf(next_) && d.stop == StopOf(next_),
               "frame %zu: times %lld..%lld, expected %lld..%lld", next_,
               static_cast<long long>(d.start), static_cast<long long>(d.stop),
               static_cast<long long>(StartOf(next_)), static_cast<long long>(StopOf(next_)));
    FUZZ_CHECK(d.timed && !d.preroll);
    // Bytes skipped between this frame and the one before it in the segment.
    const bool afterGap = next_ > segmentFirst_ &&
                          model_.frames[next_ - 1].offset + model_.frames[next_ - 1].length !=
                              expected.offset;
    // The first frame of a segment must carry no mark, even after a seek over many bytes. Later, a
    // frame at offset 100 of 50 bytes followed by one at 150 has no gap; one at 160 does.
    FUZZ_CHECK(d.discontinuity == afterGap, "frame %zu: discontinuity %d, a gap before it %d",
               next_, d.discontinuity, afterGap);
    laid += d.length;
    ++next_;
  }
  FUZZ_CHECK(static_cast<ULONG>(laid) == used, "used %u, frames cover %d", used, laid);
  FUZZ_CHECK(!deliveries_.empty() || state_.endOfStream,
             "a window of %d bytes made no progress at frame %zu", capacity, next_);
  // The end may come with the last frames or in a later call that delivers none. Until the flag is
  // set ended_ stays false, so that later call is still held to S_OK.
  if (state_.endOfStream) {
    FUZZ_CHECK(next_ == model_.frames.size(), "the stream ended at frame %zu of %zu", next_,
               model_.frames.size());
    ended_ = true;
  }
}

void StreamChecker::ReadRandom() {
  const LONG guard = Guard();
  LONG capacity = 64000;
  // One draw in ten gives 0 to guard bytes, three give 1 to 64 above the guard, three give 1 to
  // 4096 above it, and three keep 64000. With a guard of 288 the second group spans 289 to 352,
  // where a frame barely fits.
  switch (random_() % 10) {
    case 0:
      capacity = static_cast<LONG>(random_() % static_cast<uint64_t>(guard + 1));
      break;
    case 1:
    case 2:
    case 3:
      capacity = guard + 1 + static_cast<LONG>(random_() % 64);
      break;
    case 4:
    case 5:
    case 6:
      capacity = guard + 1 + static_cast<LONG>(random_() % 4096);
      break;
    default:
      break;
  }
  ReadOnce(capacity);
}

void StreamChecker::ReadToEnd() {
  // Each call with room delivers a frame or ends the stream; small windows come one in ten.
  const size_t limit = 20 * (model_.frames.size() - std::min(next_, model_.frames.size())) + 200;
  for (size_t call = 0; !ended_; ++call) {
    // Turns a reader that never finishes into a failure instead of a hang. With 5 frames left the
    // limit is 20 * 5 + 200 = 300 calls, ample even when many draws fall within the guard.
    FUZZ_CHECK(call < limit, "the stream did not end after %zu calls", call);
    ReadRandom();
  }
  ReadOnce(64000);  // S_FALSE from now on
}
