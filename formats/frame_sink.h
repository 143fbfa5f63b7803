// Where the format readers hand their frames and the media type: the output pin implements it.
#pragma once

#include "platform/dshow/interfaces.h"

struct IFrameSink {
  // Wraps `length` bytes at `address` (inside the allocator's window) as one media sample
  // with the given times and queues it downstream.
  virtual HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start,
                               REFERENCE_TIME stop, BOOL timed, BOOL preroll) = 0;
  // The next frame delivered does not follow on from the last one (bytes of the stream were
  // skipped): it goes out marked as a discontinuity.
  virtual void MarkDiscontinuity() = 0;
  // Appends a copy of `mediaType` to the types the pin offers.
  virtual HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType) = 0;

 protected:
  ~IFrameSink() = default;
};
